// SPDX-License-Identifier: GPL-2.0-or-later
// SPDX-FileCopyrightText: 2026 talvorin developers
// /proc/PID/maps queries (PROCMAP_QUERY, Linux 6.11) and a pidfd's
// credentials (PIDFD_GET_INFO, Linux 6.13) for headers older than the
// running kernel.  Without them in the kernel the ioctls fail with ENOTTY.
#pragma once

#include <linux/fs.h>
#include <linux/types.h>

#ifndef PROCMAP_QUERY
struct procmap_query {
    __u64 size;        // sizeof(struct procmap_query)
    __u64 query_flags; // in: PROCMAP_QUERY_* filters
    __u64 query_addr;  // in
    __u64 vma_start;   // out: the mapping that covers query_addr
    __u64 vma_end;
    __u64 vma_flags; // out: PROCMAP_QUERY_VMA_* permission bits
    __u64 vma_page_size;
    __u64 vma_offset;
    __u64 inode;
    __u32 dev_major;
    __u32 dev_minor;
    __u32 vma_name_size; // in/out: 0, no name wanted
    __u32 build_id_size; // in/out: 0, no build id wanted
    __u64 vma_name_addr;
    __u64 build_id_addr;
};
#define PROCMAP_QUERY _IOWR('f', 17, struct procmap_query)
#define PROCMAP_QUERY_VMA_READABLE 0x01
#define PROCMAP_QUERY_VMA_WRITABLE 0x02
#define PROCMAP_QUERY_VMA_EXECUTABLE 0x04
#define PROCMAP_QUERY_VMA_SHARED 0x08
#define PROCMAP_QUERY_COVERING_OR_NEXT_VMA 0x10
#endif

// The first version of struct pidfd_info.
struct pidfd_creds {
    __u64 mask;
    __u64 cgroupid;
    __u32 pid, tgid, ppid;
    __u32 ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    __s32 exit_code;
};
constexpr __u64 pidfd_info_pid = 1U << 0;
constexpr __u64 pidfd_info_creds = 1U << 1;
#ifndef PIDFD_GET_INFO
#define PIDFD_GET_INFO _IOWR(0xFF, 11, struct pidfd_creds)
#endif
