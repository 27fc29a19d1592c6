// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// The tools as a shell uses them: redirections, descriptors, links, pipes,
// several runs at once.  Each row is a short script run in a fresh
// directory with $SIM and $CTL set; what it prints (exit statuses and the
// files' telling lines) must be exactly what the row expects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Row {
    const char *name;
    const char *script;
    const char *want; // its standard output
};

class Shell : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/talvorin-shell-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        if (!dir_.empty())
            std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Runs script in a new directory of its own; its standard output.
    std::string sh(const std::string &name, const std::string &script)
    {
        const std::string here = dir_ + "/" + name;
        const std::string cmd = "mkdir '" + here + "' && cd '" + here + "' && SIM='" TALVORIN_SIM "' CTL='" TALVORINCTL
                                "' CLIENT='" SIM_CLIENT "' timeout 60 sh -c '" + quote(script) + "' 2>&1";
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
                out.append(buf, n);
            pclose(p);
        }
        return out;
    }

    void run_rows(const Row *rows, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            SCOPED_TRACE(rows[i].name);
            EXPECT_EQ(sh(rows[i].name, rows[i].script), rows[i].want) << rows[i].script;
        }
    }

    static std::string quote(const std::string &s)
    {
        std::string q;
        for (char c : s)
            q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q;
    }

    std::string dir_;
};

// A path that names an open descriptor is written through it; nothing is
// replaced, and a --save path is checked, through its links, before the
// command runs.
TEST_F(Shell, NothingReplacedNoRunLost)
{
    const Row rows[] = {
        {"dump-appended-to-log",
         "echo log > f; $SIM -- $CTL dump -o /dev/stdout >> f; echo rc=$?; head -n1 f; grep -c '^\\[bios\\]' f",
         "rc=0\nlog\n1\n"},
        {"dump-between-lines",
         "{ echo header; $SIM -- $CTL dump -o /dev/stdout; echo footer; } > f; echo rc=$?; head -n1 f; tail -n1 f; "
         "grep -c '^\\[power\\]' f",
         "rc=0\nheader\nfooter\n1\n"},
        {"dump-to-dev-fd",
         "echo first > f; $SIM -- $CTL dump -o /dev/fd/3 3>> f; echo rc=$?; head -n1 f; grep -c '^\\[cpu\\]' f",
         "rc=0\nfirst\n1\n"},
        {"save-after-command-output",
         "$SIM --save /dev/stdout -- $CTL bios > out; echo rc=$?; head -n2 out; grep -c '^\\[bios\\]' out",
         "rc=0\nbios\n  wWord1        0x0131\n1\n"},
        {"save-between-lines",
         "{ echo header; $SIM --save /proc/self/fd/1 -- echo ran; echo footer; } > f; echo rc=$?; head -n2 f; "
         "tail -n1 f",
         "rc=0\nheader\nran\nfooter\n"},
        {"save-to-closed-descriptor",
         "$SIM --save /dev/fd/7 -- echo ran; echo rc=$?; $SIM --save /dev/stdout -- true >&-; echo rc=$?",
         "talvorin-sim: --save /dev/fd/7: Bad file descriptor\nrc=125\n"
         "talvorin-sim: --save /dev/stdout: Bad file descriptor\nrc=125\n"},
        {"save-dangling-link-no-directory",
         "ln -s nowhere/state.toml link; $SIM --save link -- echo ran; echo rc=$?",
         "talvorin-sim: --save link: No such file or directory\nrc=125\n"},
        {"save-dangling-link-created",
         "ln -s state.toml link; $SIM --save link -- true; echo rc=$?; test -L link && echo link; "
         "grep -c '^\\[bios\\]' state.toml",
         "rc=0\nlink\n1\n"},
        {"dump-dangling-link-created",
         "ln -s state.toml link; $SIM -- $CTL dump -o link; echo rc=$?; test -L link && echo link; "
         "grep -c '^\\[bios\\]' state.toml",
         "rc=0\nlink\n1\n"},
    };
    run_rows(rows, std::size(rows));
}

// Traces: every outcome told apart and replayed, one version line however
// many runs append at once, a cut or endless trace refused, and the
// simulator's own messages never written into a trace.
TEST_F(Shell, TracesToldApartReadWithLimits)
{
    const Row rows[] = {
        {"unwritable-zero-block-replays",
         "$SIM --trace t -- $CLIENT roblock:0:0 roblock:0:1; $SIM --replay t -- $CLIENT roblock:0:0 roblock:0:1; "
         "echo rc=$?; sed 's/.*outcome=//' t",
         "roblock:0:0 rc=-1 errno=14\nroblock:0:1 rc=-1 errno=14\n"
         "roblock:0:0 rc=-1 errno=14\nroblock:0:1 rc=-1 errno=14\nrc=0\n"
         "# talvorin-sim trace 1\nefault:write\nefault:write\n"},
        {"unreadable-is-not-unwritable",
         "$SIM --trace t -- $CLIENT roblock:0:0 >/dev/null; $SIM --replay t -- $CLIENT nullblock; echo rc=$?",
         "talvorin-sim: replay: request 1: expected BIOS information (0x00/0), "
         "got a block that could not be read\nnullblock rc=-1 errno=71\nrc=123\n"},
        {"ten-appenders-one-version-line",
         "for i in 1 2 3 4 5 6 7 8 9 10; do $SIM --trace t -- $CLIENT cpu >/dev/null & done; wait; "
         "grep -c '^#' t; head -n1 t; grep -c outcome=ok t",
         "1\n# talvorin-sim trace 1\n10\n"},
        {"cut-last-line",
         "$SIM --trace t --fail 0:1=errno:104 -- $CLIENT bios cpu >/dev/null; head -c -2 t > cut; "
         "tail -n1 cut | sed 's/.*outcome=//'; echo; $SIM --replay cut -- $CLIENT bios cpu; echo rc=$?",
         "errno:10\ntalvorin-sim: cut:4: the last line has no newline: the trace was cut short\nrc=125\n"},
        {"endless-trace",
         "$SIM --replay /dev/zero -- echo ran; echo rc=$?",
         "talvorin-sim: /dev/zero: larger than 256 MiB: split the run into shorter ones, each with a trace of its "
         "own\nrc=125\n"},
        {"closed-stderr-keeps-messages-out-of-the-trace",
         "$SIM --trace r -- $CLIENT cpu >/dev/null; $SIM --replay r --trace t -- $CLIENT bios 2>&- >/dev/null; "
         "echo rc=$?; grep -c replay t; grep -c outcome=errno:71 t",
         "rc=123\n0\n1\n"},
        {"closed-descriptors-stay-closed-for-the-command",
         "$SIM -- sh -c 'echo x >&2 || echo closed' 2>&-; $SIM --help >&-; echo rc=$?",
         "closed\ntalvorin-sim: standard output: Bad file descriptor\nrc=1\n"},
    };
    run_rows(rows, std::size(rows));
}

// What comes from outside (a trace, a profile, a path) reaches standard
// error and generated files escaped; a reader that went away ends the tool
// quietly with the status of a failed write, 1, as the manual pages say.
TEST_F(Shell, MessagesAndFilesEscaped)
{
    const Row rows[] = {
        {"trace-version-line",
         "printf '# talvorin-sim trace 1\\033[31m\\r\\n' > t; $SIM --replay t -- true; echo rc=$?",
         "talvorin-sim: t:1: trace version 1\\x1b[31m\\r is not supported (this simulator reads version 1)\n"
         "rc=125\n"},
        {"quoted-keys",
         "printf '\"a\\\\nb\" = 1\\n\"\\\\u001b[2J\" = 2\\n' > p.toml; $SIM --profile p.toml -- true; "
         "echo rc=$?",
         "talvorin-sim: p.toml:1: unknown key a\\nb (every key belongs to a table, such as [cpu])\n"
         "talvorin-sim: p.toml:2: unknown key \\x1b[2J (every key belongs to a table, such as [cpu])\nrc=125\n"},
        {"command-name", "$SIM -- \"$(printf 'no\\033]0;such')\"; echo rc=$?",
         "talvorin-sim: no\\x1b]0;such: No such file or directory\nrc=127\n"},
        {"dump-header-device",
         "d=\"$(printf 'dev\\n[[fail]]\\nfunction = 0\\nsubfunction = 0\\nerrno = 5\\n#')\"; "
         "$SIM --device \"$d\" -- $CTL --device \"$d\" dump > out; echo rc=$?; grep -c '^\\[\\[fail' out; "
         "head -n1 out | sed 's/.*) from //'; $SIM --profile out -- $CTL bios | head -n1",
         "rc=0\n0\ndev\\n[[fail]]\\nfunction = 0\\nsubfunction = 0\\nerrno = 5\\n#\nbios\n"},
        // Standard output a pipe whose reader has gone, for certain.
        {"broken-pipe",
         "closed() { python3 -c 'import os, subprocess, sys; r, w = os.pipe(); os.close(r); "
         "sys.exit(subprocess.call(sys.argv[1:], stdout=w))' \"$@\"; }; "
         "closed $SIM --help; echo sim=$?; closed $SIM -- $CTL show; echo ctl=$?; closed $CTL --version; "
         "echo version=$?",
         "sim=1\nctl=1\nversion=1\n"},
    };
    run_rows(rows, std::size(rows));
}

} // namespace
