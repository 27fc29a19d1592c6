# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-FileCopyrightText: 2026 talvorin developers
# bash completion for talvorinctl: commands, options, and the values the
# tool knows.  The words are those of talvorinctl's --help, which a test
# compares them with (tests/completion).

__talvorinctl_complete()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local globals="--bus --device --no-ask-password --json --json=pretty --json=short -q --quiet -h --help"
    local commands="show bios cpu display-info docking ultrabay sensor refresh slave display power raw saved dump metrics watch version"
    COMPREPLY=()

    # --option=VALUE arrives as three words where '=' breaks words (bash),
    # as one elsewhere (zsh), whose replies then keep the "--option=".
    local option=$prev keep=
    if [[ $cur == --*=* ]]; then
        option=${cur%%=*} keep=${cur%%=*}= cur=${cur#*=}
    elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == = ]]; then
        cur=
    elif [[ $prev == --json ]]; then
        option= # a flag: the word after it is not its value
    fi
    case $option in
        --device | --output | -o) COMPREPLY=($(compgen -f -- "$cur")) ;;
        --json) COMPREPLY=($(compgen -W "pretty short" -- "$cur")) ;;
        --selector) COMPREPLY=($(compgen -W "0 1" -- "$cur")) ;;
        --refresh-mode) ;; # a number
        *) option= ;;
    esac
    if [[ -n $option ]]; then
        [[ -n $keep ]] && COMPREPLY=("${COMPREPLY[@]/#/$keep}")
        return 0
    fi

    # The command given so far, and its arguments.
    local command= i word args=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --device | --selector | --refresh-mode | --output | -o)
                ((i++))
                ;;
            = | -*) ;;
            *)
                if [[ -z $command && " $commands " == *" $word "* ]]; then
                    command=$word
                elif [[ ($command == display || $command == power) && $word == set && ${#args[@]} -eq 0 ]]; then
                    command="$command set"
                elif [[ $command == saved && ($word == save || $word == clear) ]]; then
                    command="saved $word"
                else
                    args+=("$word")
                fi
                ;;
        esac
    done

    local options= words=
    case $command in
        "") options="$globals -V --version" words=$commands ;;
        show) options="$globals --refresh-mode" ;;
        display) options="$globals --selector" words=set ;;
        "display set")
            options="$globals --check"
            case ${#args[@]} in
                0) words="0 1 2 3 4 5" ;;
                1) words="on off" ;;
            esac
            ;;
        power)
            options=$globals
            [[ ${#args[@]} -eq 0 ]] && words="low high set"
            ;;
        "power set")
            options="$globals --check"
            case ${#args[@]} in
                0) words="low high" ;;
                1) words="0 1 2" ;;
            esac
            ;;
        raw) options="$globals -y --yes" ;;
        saved) options=$globals words="save clear" ;;
        dump) options="${globals/--json --json=pretty --json=short /} -o --output --refresh-mode" ;; # no JSON
        metrics) options=${globals/--json --json=pretty --json=short /} ;; # Prometheus text, no JSON
        *) options=$globals ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -W "$words" -- "$cur"))
    fi
    return 0
}

complete -F __talvorinctl_complete talvorinctl
