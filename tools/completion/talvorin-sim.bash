# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# bash completion for talvorin-sim: its options, file names for those that
# take a file, and after "--" the command to run.  The options are those of
# talvorin-sim's --help, which a test compares them with (tests/completion).

__talvorin_sim_complete()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # After "--", or from the first word that is neither an option nor an
    # option's value, comes the command: its name, then its own completion.
    local i start=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --) start=$((i + 1)) ;;
            --device | --device-owner | --device-group | --device-mode | --profile | --save | --fail | --trace | \
                --replay | --replay-order | --control | --connect)
                ((i++)) ;;
            -*) ;;
            *) [[ ${COMP_WORDS[i - 1]} == = ]] || start=$i ;;
        esac
        [[ -n $start ]] && break
    done
    if [[ -n $start ]]; then
        if ((start == COMP_CWORD)); then
            COMPREPLY=($(compgen -c -- "$cur"))
        elif declare -F _command_offset >/dev/null; then
            _command_offset "$start"
        else
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return 0
    fi

    # --option=VALUE arrives as three words where '=' breaks words (bash),
    # as one elsewhere (zsh), whose replies then keep the "--option=".
    local option=$prev keep=
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*} keep=${cur%%=*}= cur=${cur#*=}
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == = ]]; then
        cur=
    fi
    case $option in
        --device | --profile | --save | --trace | --replay | --control | --connect) COMPREPLY=($(compgen -f -- "$cur")) ;;
        --replay-order) COMPREPLY=($(compgen -W "strict any" -- "$cur")) ;;
        --fail | --device-owner | --device-group | --device-mode) ;; # a rule or a number, written out
        *) option= ;;
    esac
    if [[ -n $option ]]; then
        [[ -n $keep ]] && COMPREPLY=("${COMPREPLY[@]/#/$keep}")
        return 0
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--device --device-owner --device-group --device-mode --profile --save --fail --trace --replay --replay-order --passthrough --no-sync-wakeup --control --connect -h --help -V --version --" -- "$cur"))
    elif [[ -n $cur ]]; then
        COMPREPLY=($(compgen -c -- "$cur")) # the first word that is not an option
    else
        COMPREPLY=(--)
    fi
    return 0
}

complete -F __talvorin_sim_complete talvorin-sim
