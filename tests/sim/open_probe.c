/* SPDX-License-Identifier: GPL-2.0-or-later
 * SPDX-FileCopyrightText: 2026 talvorin developers */
/* Opens a device node one way and prints what it got, run both bare (the
 * kernel's own verdict) and under the simulator by the node tests.
 *
 *   open_probe CASE DIR
 *   open_probe no-openat2 PROGRAM [ARGS...]   PROGRAM where openat2 is ENOSYS
 *
 * DIR holds dev/smapi, a character node with /dev/null's numbers, and the
 * other files the cases name (see node_test.cpp).  The one line printed is
 *
 *   errno=NAME                      the open failed
 *   WHAT ioctl=0|NAME               it gave a descriptor; WHAT is "device"
 *                                   (a node with /dev/null's numbers: the
 *                                   kernel's node), "sim" (the simulator's
 *                                   device) or "other", and ioctl the
 *                                   outcome of one firmware request on it
 *
 * Nothing here needs /proc, so the chroot cases classify the same way. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <stddef.h>
#include <sys/inotify.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/swap.h>
#include <sys/un.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#define SMAPI_IOCTL_CALL 0xC0102810UL

static const char *dir;

/* Under AddressSanitizer: its leak check at exit reads /proc, which the
 * chroot cases leave behind. */
const char *__asan_default_options(void);
const char *__asan_default_options(void) { return "detect_leaks=0"; }

static const char *err_name(int e)
{
    switch (e) {
    case 0: return "0";
    case ENOENT: return "ENOENT";
    case ENOTDIR: return "ENOTDIR";
    case EXDEV: return "EXDEV";
    case EINVAL: return "EINVAL";
    case E2BIG: return "E2BIG";
    case EBADF: return "EBADF";
    case ENOTTY: return "ENOTTY";
    case EPERM: return "EPERM";
    case EACCES: return "EACCES";
    case EMFILE: return "EMFILE";
    case ELOOP: return "ELOOP";
    case ENOSYS: return "ENOSYS";
    case EEXIST: return "EEXIST";
    case ENODEV: return "ENODEV";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: break;
    }
    static char buf[32];
    snprintf(buf, sizeof buf, "E%d", e);
    return buf;
}

static char *at(const char *rel)
{
    static char buf[4][4096];
    static int i;
    i = (i + 1) % 4;
    snprintf(buf[i], sizeof buf[i], "%s/%s", dir, rel);
    return buf[i];
}

/* What the descriptor is and what one request on it gives. */
static const char *classify(int fd, int err)
{
    static char out[64];
    if (fd < 0) {
        snprintf(out, sizeof out, "errno=%s", err_name(err));
        return out;
    }
    struct stat st;
    const char *what = "other";
    if (fstat(fd, &st) == 0) {
        if (S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3))
            what = "device";
        else if (S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_size == 0)
            what = "sim"; /* the simulator's unlinked, empty file */
    }
    unsigned char block[16] = {0x00, 0x01}; /* the CPU query */
    errno = 0;
    const int rc = ioctl(fd, SMAPI_IOCTL_CALL, block);
    snprintf(out, sizeof out, "%s ioctl=%s", what, rc == 0 ? "0" : err_name(errno));
    return out;
}

/* The kernel's generic requests that a regular file answers and a node
 * leaves to its driver, some it answers alike for both, and mappings: each
 * outcome on the node opened for reading and writing, then for reading. */
static void node_requests(void)
{
    const int fd = open(at("dev/smapi"), O_RDWR), ro = open(at("dev/smapi"), O_RDONLY);
    if (fd < 0 || ro < 0) {
        printf("errno=%s\n", err_name(errno));
        return;
    }
    unsigned char buf[64];
    const struct {
        const char *name;
        unsigned long cmd;
    } requests[] = {
        {"FIONREAD", FIONREAD},
        {"FIOQSIZE", FIOQSIZE},
        {"FIBMAP", FIBMAP},
        {"GETFLAGS", _IOR('f', 1, long)},
        {"GETFLAGS32", _IOR('f', 1, int)},
        {"SETFLAGS", _IOW('f', 2, long)},
        {"FSGETXATTR", _IOR('X', 31, struct fsxattr)},
        {"FSSETXATTR", _IOW('X', 32, struct fsxattr)},
        {"FIONBIO", FIONBIO},
        {"FIGETBSZ", FIGETBSZ},
        {"TCGETS", TCGETS},
    };
    printf("requests");
    for (size_t i = 0; i < sizeof requests / sizeof requests[0]; i++) {
        memset(buf, 0, sizeof buf);
        const int rc = ioctl(fd, requests[i].cmd, buf);
        printf(" %s=%s", requests[i].name, err_name(rc < 0 ? errno : 0));
    }
    const struct {
        const char *name;
        int fd, prot, flags;
    } maps[] = {
        {"shared", fd, PROT_READ | PROT_WRITE, MAP_SHARED},
        {"validate", fd, PROT_READ, MAP_SHARED_VALIDATE},
        {"ro-writable", ro, PROT_READ | PROT_WRITE, MAP_SHARED},
        {"ro", ro, PROT_READ, MAP_SHARED},
    };
    for (size_t i = 0; i < sizeof maps / sizeof maps[0]; i++) {
        void *p = mmap(NULL, 4096, maps[i].prot, maps[i].flags, maps[i].fd, 0);
        printf(" mmap-%s=%s", maps[i].name, err_name(p == MAP_FAILED ? errno : 0));
        if (p != MAP_FAILED)
            munmap(p, 4096);
    }
    printf("\n");
}

/* An open through the x32 system call: ENOSYS on a kernel without x32. */
static void x32_open(void)
{
#if defined(__x86_64__)
    const int fd = (int)syscall(0x40000000 | SYS_openat, AT_FDCWD, at("dev/smapi"), O_RDWR);
    printf("%s\n", classify(fd, errno));
#else
    printf("x32 n/a\n");
#endif
}

static long openat2_raw(int dirfd, const char *path, const void *how, size_t size)
{
    return syscall(SYS_openat2, dirfd, path, how, size);
}

/* An openat submitted through io_uring, which the seccomp filter never
 * sees: the ring must not be available at all. */
static int uring_open(const char *path, int *err)
{
    struct io_uring_params p;
    memset(&p, 0, sizeof p);
    const int ring = (int)syscall(SYS_io_uring_setup, 4, &p);
    if (ring < 0) {
        *err = errno;
        return -1;
    }
    size_t sq_size = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    const size_t cq_size = p.cq_off.cqes + p.cq_entries * sizeof(struct io_uring_cqe);
    if (cq_size > sq_size)
        sq_size = cq_size;
    char *sq = mmap(NULL, sq_size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING);
    struct io_uring_sqe *sqes = mmap(NULL, p.sq_entries * sizeof(struct io_uring_sqe), PROT_READ | PROT_WRITE,
                                     MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES);
    if (sq == MAP_FAILED || sqes == MAP_FAILED || !(p.features & IORING_FEAT_SINGLE_MMAP)) {
        *err = ENOSYS;
        return -1;
    }
    memset(&sqes[0], 0, sizeof sqes[0]);
    sqes[0].opcode = IORING_OP_OPENAT;
    sqes[0].fd = AT_FDCWD;
    sqes[0].addr = (uint64_t)(uintptr_t)path;
    sqes[0].open_flags = O_RDWR;
    ((unsigned *)(sq + p.sq_off.array))[0] = 0;
    __atomic_store_n((unsigned *)(sq + p.sq_off.tail), 1, __ATOMIC_RELEASE);
    if (syscall(SYS_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, NULL, 0) < 0) {
        *err = errno;
        return -1;
    }
    const unsigned head = __atomic_load_n((unsigned *)(sq + p.cq_off.head), __ATOMIC_ACQUIRE);
    const unsigned mask = *(unsigned *)(sq + p.cq_off.ring_mask);
    const int res = ((struct io_uring_cqe *)(sq + p.cq_off.cqes))[head & mask].res;
    *err = res < 0 ? -res : 0;
    return res;
}

/* Reopens an O_PATH descriptor of the node through a /proc name. */
static int reopen(const char *form, int *err)
{
    const int path_fd = open(at("dev/smapi"), O_PATH);
    if (path_fd < 0) {
        *err = errno;
        return -1;
    }
    char name[64];
    snprintf(name, sizeof name, form, path_fd);
    if (strstr(form, "%d/")) /* /proc/PID/fd/N */
        snprintf(name, sizeof name, form, (int)getpid(), path_fd);
    const int fd = open(name, O_RDWR);
    *err = errno;
    return fd;
}

/* A sandbox without openat2 (as systemd's RestrictSUIDSGID= makes one):
 * the call fails with ENOSYS for this process and all it runs. */
static void exec_without_openat2(char **argv)
{
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {sizeof code / sizeof code[0], code};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        perror("seccomp");
        exit(3);
    }
    execv(argv[0], argv);
    perror(argv[0]);
    exit(3);
}

/* Requests on descriptor 10 while another thread points it at the node
 * (descriptor 3, opened before the run) and at an O_PATH descriptor of a
 * plain file in turn: the kernel's driver answers ENOTTY, the simulator 0,
 * the path descriptor EBADF. */
static volatile int racing = 1;
static int race_file = -1;
static void *flip(void *arg)
{
    (void)arg;
    while (racing) {
        dup2(3, 10);
        dup2(race_file, 10);
    }
    return NULL;
}

static void dup2_race(void)
{
    race_file = open(at("dev/file"), O_PATH);
    pthread_t t;
    if (race_file < 0 || dup2(race_file, 10) != 10 || pthread_create(&t, NULL, flip, NULL) != 0)
        exit(3);
    int driver = 0, other = 0;
    for (int i = 0; i < 20000; i++) {
        unsigned char block[16] = {0x00, 0x01};
        errno = 0;
        if (ioctl(10, SMAPI_IOCTL_CALL, block) == 0 || errno == EBADF)
            continue;
        if (errno == ENOTTY)
            driver++;
        else
            other++;
    }
    racing = 0;
    pthread_join(t, NULL);
    printf("race driver=%d other=%d\n", driver, other);
}

/* Opens of a name while another thread swaps what it leads to between a
 * plain file and a node with the device's numbers: a symbolic link
 * replaced by rename(2), a directory exchanged with renameat2(2), or (with
 * O_CREAT) a link to the node that comes and goes where the file is to be
 * made.  The kernel's node must never be opened under the simulator; both
 * kinds of answer must have been seen, or the race was not run. */
static volatile int swapping = 1;
static const char *swap_kind;
/* at() is not for two threads at once: the names are made beforehand. */
static char *swap_name, *swap_tmp, *swap_xa, *swap_xb, *swap_new;
static void *swapper(void *arg)
{
    (void)arg;
    while (swapping) {
        if (!strcmp(swap_kind, "link-swap")) {
            (void)!symlink("dev/file", swap_tmp);
            (void)!rename(swap_tmp, swap_name);
            (void)!symlink("dev/smapi", swap_tmp);
            (void)!rename(swap_tmp, swap_name);
        } else if (!strcmp(swap_kind, "dir-exchange")) {
            (void)!syscall(SYS_renameat2, AT_FDCWD, swap_xa, AT_FDCWD, swap_xb, RENAME_EXCHANGE);
        } else {
            (void)!symlink("dev/smapi", swap_new);
            (void)!unlink(swap_new);
        }
    }
    return NULL;
}

static void swap_race(const char *kind)
{
    swap_kind = kind;
    /* What a run before this one left (bare, then under the simulator). */
    const char *left[] = {"swap", "swap.tmp", "new", "xa/n", "xb/n"};
    for (size_t i = 0; i < sizeof left / sizeof left[0]; i++)
        (void)!unlink(at(left[i]));
    (void)!rmdir(at("xa"));
    (void)!rmdir(at("xb"));
    const char *name = "swap";
    int flags = O_RDWR;
    if (!strcmp(kind, "dir-exchange")) {
        name = "xa/n";
        if (mkdir(at("xa"), 0755) != 0 || mkdir(at("xb"), 0755) != 0 || close(open(at("xa/n"), O_CREAT | O_RDWR, 0644)) != 0 ||
            mknod(at("xb/n"), S_IFCHR | 0666, makedev(1, 3)) != 0)
            exit(3);
    } else if (!strcmp(kind, "creat-swap")) {
        name = "new";
        flags |= O_CREAT;
    } else if (symlink("dev/file", at("swap")) != 0) {
        exit(3);
    }
    swap_name = strdup(at("swap"));
    swap_tmp = strdup(at("swap.tmp"));
    swap_xa = strdup(at("xa"));
    swap_xb = strdup(at("xb"));
    swap_new = strdup(at("new"));
    char *path = strdup(at(name));
    pthread_t t;
    if (pthread_create(&t, NULL, swapper, NULL) != 0)
        exit(3);
    int driver = 0, node = 0, file = 0;
    for (int i = 0; i < 10000; i++) {
        const int fd = open(path, flags, 0644);
        if (fd < 0)
            continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
            driver++;
        else if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0 && st.st_size == 0)
            node++; /* the simulator's */
        else
            file++;
        close(fd);
        if (flags & O_CREAT)
            (void)!unlink(path);
    }
    swapping = 0;
    pthread_join(t, NULL);
    printf("%s driver=%d both=%d\n", kind, driver, (driver + node) > 0 && file > 0);
}

/* acct(2) of a link swapped between a plain file and the node: the node
 * must never be opened (as inotify sees it), and both answers seen. */
static void acct_race(void)
{
    swap_kind = "link-swap";
    unlink(at("swap"));
    swap_name = strdup(at("swap"));
    swap_tmp = strdup(at("swap.tmp"));
    char *path = strdup(at("swap"));
    const int in = inotify_init1(IN_NONBLOCK);
    pthread_t t;
    if (in < 0 || inotify_add_watch(in, at("dev/smapi"), IN_OPEN) < 0 || symlink("dev/file", path) != 0 ||
        pthread_create(&t, NULL, swapper, NULL) != 0)
        exit(3);
    int file = 0, node = 0;
    for (int i = 0; i < 2000; i++) {
        if (acct(path) == 0) {
            file++;
            acct(NULL);
        } else if (errno == EACCES) {
            node++;
        }
    }
    swapping = 0;
    pthread_join(t, NULL);
    int opened = 0;
    char buf[4096];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
        for (ssize_t i = 0; i < n; i += (ssize_t)sizeof(struct inotify_event) + ((struct inotify_event *)(buf + i))->len)
            opened++;
    printf("acct-swap opened=%d both=%d\n", opened, file > 0 && node > 0);
}

/* The kernel's answers for opens of what is not the device, which the
 * simulator makes in the caller's place: one line per case. */
static int other_open(const char *c)
{
    int fd = -1;
    if (!strcmp(c, "creat-umask") || !strcmp(c, "tmpfile")) {
        umask(027);
        fd = !strcmp(c, "tmpfile") ? open(at("dev"), O_TMPFILE | O_RDWR, 0666)
                                   : open(at("dev/made"), O_CREAT | O_EXCL | O_RDWR, 0666);
        const int err = errno;
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0)
            printf("%s mode=%o\n", c, (unsigned)(st.st_mode & 07777));
        else
            printf("%s\n", classify(-1, err));
        unlink(at("dev/made"));
    } else if (!strcmp(c, "fifo")) {
        /* Both ends opened by processes of the run, each waiting for the other. */
        unlink(at("dev/fifo"));
        if (mkfifo(at("dev/fifo"), 0600) != 0)
            return 3;
        const pid_t pid = fork();
        if (pid == 0) {
            const int w = open(at("dev/fifo"), O_WRONLY);
            _exit(w >= 0 && write(w, "x", 1) == 1 ? 0 : 1);
        }
        fd = open(at("dev/fifo"), O_RDONLY);
        char got = '-';
        if (fd < 0 || read(fd, &got, 1) != 1)
            got = '?';
        int st = 0;
        waitpid(pid, &st, 0);
        printf("fifo read=%c writer=%d\n", got, WIFEXITED(st) ? WEXITSTATUS(st) : -1);
        unlink(at("dev/fifo"));
    } else if (!strcmp(c, "trunc-append")) {
        fd = open(at("dev/file"), O_RDWR | O_TRUNC | O_APPEND);
        struct stat st;
        const int empty = fd >= 0 && fstat(fd, &st) == 0 && st.st_size == 0;
        const int append = fd >= 0 && (fcntl(fd, F_GETFL) & O_APPEND) != 0;
        const int cloexec = fd >= 0 && (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
        printf("truncated=%d append=%d cloexec=%d written=%d\n", empty, append, cloexec,
               fd >= 0 && write(fd, "a file\n", 7) == 7);
    } else if (!strcmp(c, "proc-self")) {
        /* /proc/self is the caller's own */
        fd = open("/proc/self/stat", O_RDONLY);
        char buf[64] = "";
        const ssize_t n = fd >= 0 ? read(fd, buf, sizeof buf - 1) : -1;
        printf("proc-self own=%d\n", n > 0 && atoi(buf) == (int)getpid());
    } else if (!strcmp(c, "setsid-tty")) {
        /* a new session has no controlling terminal, whatever the run's */
        const pid_t pid = fork();
        if (pid == 0) {
            setsid();
            const int t = open("/dev/tty", O_RDWR);
            printf("setsid-tty %s\n", classify(t, errno));
            fflush(stdout);
            _exit(0);
        }
        waitpid(pid, NULL, 0);
    } else {
        const struct {
            const char *name, *path;
            int flags;
        } rows[] = {
            {"file", "dev/file", O_RDWR},
            {"socket", "dev/sock", O_RDWR},
            {"nofollow-link", "node-link", O_RDONLY | O_NOFOLLOW},
            {"creat-existing-dir", "dir", O_CREAT | O_RDWR},
            {"creat-slash", "dev/nothing/", O_CREAT | O_RDWR},
            {"dir-write", "dir", O_WRONLY},
            {"file-slash", "dev/file/", O_RDONLY},
            {"missing-dir", "none/x", O_RDONLY},
            {"creat-missing-dir", "none/x", O_CREAT | O_RDWR},
        };
        for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
            if (strcmp(c, rows[i].name))
                continue;
            if (!strcmp(c, "socket")) {
                struct sockaddr_un a = {.sun_family = AF_UNIX};
                snprintf(a.sun_path, sizeof a.sun_path, "%s", at("dev/sock"));
                unlink(a.sun_path);
                const int so = socket(AF_UNIX, SOCK_STREAM, 0);
                if (so < 0 || bind(so, (struct sockaddr *)&a, sizeof a) != 0)
                    return 3;
            }
            fd = open(at(rows[i].path), rows[i].flags, 0600);
            printf("%s %s\n", c, classify(fd, errno));
            if (!strcmp(c, "socket"))
                unlink(at("dev/sock"));
            return 0;
        }
        return 2;
    }
    return 0;
}

/* acct(2), swapon(2) or swapoff(2) of the node: the errno, and whether the node was
 * opened (its driver's open ran), as inotify sees it. */
static void by_kernel_open(const char *call)
{
    const int in = inotify_init1(IN_NONBLOCK);
    if (in < 0 || inotify_add_watch(in, at("dev/smapi"), IN_OPEN) < 0)
        exit(3);
    errno = 0;
    int rc;
    if (!strcmp(call, "acct")) {
        rc = acct(at("dev/smapi"));
        if (rc == 0)
            acct(NULL);
    } else if (!strcmp(call, "swapon")) {
        rc = swapon(at("dev/smapi"), 0);
        if (rc == 0)
            swapoff(at("dev/smapi"));
    } else {
        rc = swapoff(at("dev/smapi"));
    }
    const int err = rc == 0 ? 0 : errno;
    int opened = 0;
    char buf[4096];
    for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
        for (ssize_t i = 0; i < n; i += (ssize_t)sizeof(struct inotify_event) + ((struct inotify_event *)(buf + i))->len)
            opened++;
    printf("%s errno=%s opened=%d\n", call, err_name(err), opened);
}

/* The node at the device path removed, and a new plain file that took its
 * inode number (made until one does, or "no reuse"). */
static int reused_inode(void)
{
    struct stat st, f;
    if (stat(at("dev/smapi"), &st) != 0 || unlink(at("dev/smapi")) != 0)
        exit(3);
    int fd = -1;
    for (int i = 0; i < 256 && fd < 0; i++) {
        char name[32];
        snprintf(name, sizeof name, "dev/reuse%d", i);
        const int c = open(at(name), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (c >= 0 && fstat(c, &f) == 0 && f.st_ino == st.st_ino)
            fd = c;
        else if (c >= 0)
            close(c);
    }
    if (fd < 0)
        return -2;
    return fd;
}

static void enter_root(void)
{
    if (chroot(dir) != 0 || chdir("/") != 0) {
        printf("chroot: %s\n", strerror(errno));
        exit(3);
    }
}

/* Children that each open the device, make one request and stay alive
 * until all have: with few descriptors the simulator must still serve or
 * refuse every one of them, never hand one to the kernel. */
static void many_children(int n)
{
    int gate[2], done[2];
    if (pipe(gate) != 0 || pipe(done) != 0)
        exit(3);
    for (int i = 0; i < n; i++) {
        const pid_t pid = fork();
        if (pid == 0) {
            close(gate[1]);
            const int fd = open(at("dev/smapi"), O_RDWR);
            const char *v = classify(fd, errno);
            const char c = strcmp(v, "sim ioctl=0") == 0 ? 's' : strncmp(v, "device", 6) == 0 ? 'd' : 'f';
            if (write(done[1], &c, 1) != 1)
                _exit(1);
            char x;
            (void)read(gate[0], &x, 1); /* until the parent lets go */
            _exit(0);
        }
    }
    close(done[1]);
    int sim = 0, device = 0, failed = 0;
    for (int i = 0; i < n; i++) {
        char c = 'f';
        if (read(done[0], &c, 1) != 1)
            break;
        sim += c == 's';
        device += c == 'd';
        failed += c == 'f';
    }
    close(gate[1]);
    while (wait(NULL) > 0) {
    }
    printf("children sim=%d device=%d failed=%d\n", sim, device, failed);
}

int main(int argc, char **argv)
{
    if (argc >= 3 && !strcmp(argv[1], "no-openat2"))
        exec_without_openat2(argv + 2);
    if (argc != 3) {
        fprintf(stderr, "usage: open_probe CASE DIR\n");
        return 2;
    }
    const char *c = argv[1];
    dir = argv[2];
    int fd = -1, err = 0;
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDWR;
    struct {
        struct open_how how;
        uint64_t tail;
    } big;
    memset(&big, 0, sizeof big);
    big.how.flags = O_RDWR;

    if (!strcmp(c, "path")) {
        fd = open(at("dev/smapi"), O_RDWR);
    } else if (!strcmp(c, "second-node")) {
        fd = open(at("dev/twin"), O_RDWR);
    } else if (!strcmp(c, "symlink-to-node")) {
        fd = open(at("node-link"), O_RDWR);
    } else if (!strcmp(c, "io_uring")) {
        fd = uring_open(at("dev/smapi"), &err);
        printf("%s\n", classify(fd, err));
        return 0;
    } else if (!strcmp(c, "nondumpable")) {
        /* memory the simulator may not read, unless it is privileged */
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        fd = open(at("dev/smapi"), O_RDWR);
    } else if (!strcmp(c, "inherited")) {
        /* descriptor 3: the node, opened before the run (see node_test) */
        printf("%s\n", classify(fcntl(3, F_GETFD) >= 0 ? 3 : -1, EBADF));
        return 0;
    } else if (!strcmp(c, "opath-request")) {
        fd = open(at("dev/smapi"), O_PATH);
    } else if (!strcmp(c, "opath-of-open")) {
        /* a path descriptor of an open device descriptor */
        const int f = open(at("dev/smapi"), O_RDWR);
        char name[64];
        snprintf(name, sizeof name, "/proc/self/fd/%d", f);
        fd = open(name, O_PATH);
    } else if (!strcmp(c, "reopen-proc-self")) {
        fd = reopen("/proc/self/fd/%d", &err);
        printf("%s\n", classify(fd, err));
        return 0;
    } else if (!strcmp(c, "reopen-dev-fd")) {
        fd = reopen("/dev/fd/%d", &err);
        printf("%s\n", classify(fd, err));
        return 0;
    } else if (!strcmp(c, "reopen-thread-self")) {
        fd = reopen("/proc/thread-self/fd/%d", &err);
        printf("%s\n", classify(fd, err));
        return 0;
    } else if (!strcmp(c, "reopen-proc-pid")) {
        fd = reopen("/proc/%d/fd/%d", &err);
        printf("%s\n", classify(fd, err));
        return 0;
    } else if (!strcmp(c, "children")) {
        many_children(30);
        return 0;
    } else if (!strcmp(c, "file-fd-as-dir")) {
        const int f = open(at("dev/file"), O_RDONLY);
        fd = openat(f, "../smapi", O_RDWR);
    } else if (!strcmp(c, "device-fd-as-dir")) {
        const int f = open(at("dev/smapi"), O_RDWR);
        fd = openat(f, "../smapi", O_RDWR);
    } else if (!strcmp(c, "symlink-dotdot")) {
        fd = open(at("dir-link/../dev/smapi"), O_RDWR); /* dir-link -> dir/sub */
    } else if (!strcmp(c, "cwd-relative")) {
        if (chdir(at("dev")) != 0)
            return 3;
        fd = open("../dev/./smapi", O_RDWR);
    } else if (!strcmp(c, "beneath-escape")) {
        how.resolve = RESOLVE_BENEATH;
        fd = (int)openat2_raw(open(at("dir"), O_PATH), "../dev/smapi", &how, sizeof how);
    } else if (!strcmp(c, "beneath-inside")) {
        how.resolve = RESOLVE_BENEATH;
        fd = (int)openat2_raw(open(at("dev"), O_PATH), "smapi", &how, sizeof how);
    } else if (!strcmp(c, "in-root")) {
        how.resolve = RESOLVE_IN_ROOT;
        fd = (int)openat2_raw(open(at("dir"), O_PATH), "/dev/smapi", &how, sizeof how);
    } else if (!strcmp(c, "in-root-node")) {
        how.resolve = RESOLVE_IN_ROOT;
        fd = (int)openat2_raw(open(dir, O_PATH), "/../dev/smapi", &how, sizeof how);
    } else if (!strcmp(c, "openat2-unknown-flag")) {
        how.flags |= 1ULL << 40;
        fd = (int)openat2_raw(AT_FDCWD, at("dev/smapi"), &how, sizeof how);
    } else if (!strcmp(c, "openat2-unknown-resolve")) {
        how.resolve = 1ULL << 40;
        fd = (int)openat2_raw(AT_FDCWD, at("dev/smapi"), &how, sizeof how);
    } else if (!strcmp(c, "openat2-mode-without-creat")) {
        how.mode = 0600;
        fd = (int)openat2_raw(AT_FDCWD, at("dev/smapi"), &how, sizeof how);
    } else if (!strcmp(c, "openat2-short")) {
        fd = (int)openat2_raw(AT_FDCWD, at("dev/smapi"), &how, 16);
    } else if (!strcmp(c, "openat2-tail")) {
        big.tail = 1;
        fd = (int)openat2_raw(AT_FDCWD, at("dev/smapi"), &big, sizeof big);
    } else if (!strcmp(c, "openat2-zero-tail")) {
        fd = (int)openat2_raw(AT_FDCWD, at("dev/smapi"), &big, sizeof big);
    } else if (!strcmp(c, "chroot-absolute")) {
        enter_root();
        fd = open("/dev/smapi", O_RDWR);
    } else if (!strcmp(c, "chroot-cwd")) {
        enter_root();
        if (chdir("/dev") != 0)
            return 3;
        fd = open("smapi", O_RDWR);
    } else if (!strcmp(c, "chroot-dirfd")) {
        enter_root();
        fd = openat(open("/dev", O_PATH), "smapi", O_RDWR);
    } else if (!strcmp(c, "chroot-dotdot")) {
        enter_root();
        fd = open("/../../dev/smapi", O_RDWR);
    } else if (!strcmp(c, "chroot-no-symlinks") || !strcmp(c, "chroot-no-magiclinks") ||
               !strcmp(c, "chroot-no-xdev")) {
        how.resolve = !strcmp(c, "chroot-no-symlinks")     ? RESOLVE_NO_SYMLINKS
                      : !strcmp(c, "chroot-no-magiclinks") ? RESOLVE_NO_MAGICLINKS
                                                           : RESOLVE_NO_XDEV;
        enter_root();
        fd = (int)openat2_raw(AT_FDCWD, "/dev/smapi", &how, sizeof how);
    } else if (!strcmp(c, "no-xdev") || !strcmp(c, "no-xdev-own-mount")) {
        /* dir/sub is a mount of dev (made by the caller, or here in a
         * mount namespace of our own): RESOLVE_NO_XDEV refuses to cross
         * into it. */
        if (!strcmp(c, "no-xdev-own-mount") &&
            (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
             mount(at("dev"), at("dir/sub"), NULL, MS_BIND, NULL) != 0)) {
            printf("no mount: %s\n", strerror(errno));
            return 0;
        }
        how.resolve = RESOLVE_NO_XDEV;
        fd = (int)openat2_raw(open(dir, O_PATH), "dir/sub/smapi", &how, sizeof how);
        err = errno;
        printf("%s", classify(fd, err));
        fd = (int)openat2_raw(open(dir, O_PATH), "dir/sub/smapi", &big.how, sizeof big.how);
        err = errno;
        printf(" without: %s\n", classify(fd, err));
        return 0;
    } else if (!strcmp(c, "node-requests")) {
        node_requests();
        return 0;
    } else if (!strcmp(c, "x32-open")) {
        x32_open();
        return 0;
    } else if (!strcmp(c, "stat")) {
        /* The node's owner, group and permission bits, through the
         * descriptor and through its /proc name. */
        fd = open(at("dev/smapi"), O_RDONLY);
        struct stat st, named;
        char name[64];
        snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
        if (fd < 0 || fstat(fd, &st) != 0 || stat(name, &named) != 0) {
            printf("errno=%s\n", err_name(errno));
            return 0;
        }
        const int same = named.st_mode == st.st_mode && named.st_uid == st.st_uid && named.st_gid == st.st_gid;
        const char *what = classify(fd, 0);
        printf("%.*s mode=%04o uid=%u gid=%u proc=%s\n", (int)strcspn(what, " "), what, (unsigned)(st.st_mode & 07777),
               (unsigned)st.st_uid, (unsigned)st.st_gid, same ? "same" : "differs");
        return 0;
    } else if (!strcmp(c, "fchmod-zero")) {
        /* Mode 0 through a descriptor, then an open by name again. */
        const int f = open(at("dev/smapi"), O_RDONLY);
        if (f < 0) {
            printf("errno=%s\n", err_name(errno));
            return 0;
        }
        const int rc = fchmod(f, 0);
        printf("fchmod=%s ", err_name(rc == 0 ? 0 : errno));
        fd = open(at("dev/smapi"), O_RDONLY);
    } else if (!strcmp(c, "read-only")) {
        fd = open(at("dev/smapi"), O_RDONLY);
    } else if (!strcmp(c, "noatime")) {
        fd = open(at("dev/smapi"), O_RDONLY | O_NOATIME);
    } else if (!strcmp(c, "tmpfile-read-only")) {
        fd = open(at("dev/smapi"), O_TMPFILE | O_RDONLY, 0600);
    } else if (!strcmp(c, "creat-directory")) {
        fd = open(at("dev/smapi"), O_CREAT | O_DIRECTORY | O_RDWR, 0600);
    } else if (!strcmp(c, "opath-creat-excl")) {
        fd = open(at("dev/smapi"), O_PATH | O_CREAT | O_EXCL, 0600);
    } else if (!strcmp(c, "made-during-run")) {
        /* The device path (dev/late) had no node when the run began. */
        if (mknod(at("dev/late"), S_IFCHR | 0666, makedev(1, 3)) != 0)
            return 3;
        fd = open(at("dev/late"), O_RDWR);
        err = errno;
        printf("%s\n", classify(fd, err));
        unlink(at("dev/late"));
        return 0;
    } else if (!strcmp(c, "removed")) {
        if (unlink(at("dev/smapi")) != 0)
            return 3;
        fd = open(at("dev/smapi"), O_RDWR);
    } else if (!strcmp(c, "reused-inode")) {
        fd = reused_inode();
        if (fd == -2) {
            printf("no reuse\n");
            return 0;
        }
    } else if (!strcmp(c, "absent")) {
        fd = open(at("dev/absent"), O_RDWR);
    } else if (!strcmp(c, "link-to-absent")) {
        fd = open(at("absent-link"), O_RDWR); /* -> dev/absent */
    } else if (!strcmp(c, "dup2-race")) {
        dup2_race();
        return 0;
    } else if (!strcmp(c, "link-swap") || !strcmp(c, "dir-exchange") || !strcmp(c, "creat-swap")) {
        swap_race(c);
        return 0;
    } else if (!strcmp(c, "acct-swap")) {
        acct_race();
        return 0;
    } else if (!strcmp(c, "acct") || !strcmp(c, "swapon") || !strcmp(c, "swapoff")) {
        by_kernel_open(c);
        return 0;
    } else if (!strcmp(c, "chroot-outer-name")) {
        char outer[4096];
        snprintf(outer, sizeof outer, "%s", at("dev/smapi"));
        enter_root();
        fd = open(outer, O_RDWR);
    } else {
        const int rc = other_open(c);
        if (rc == 2)
            fprintf(stderr, "open_probe: unknown case %s\n", c);
        return rc;
    }
    if (fd < 0)
        err = errno;
    printf("%s\n", classify(fd, err));
    return 0;
}
