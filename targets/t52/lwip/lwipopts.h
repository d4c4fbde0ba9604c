/*
 * lwIP options of this firmware: IPv6 only, with its own thread on the core
 * runtime (arch/sys_arch.h), core locking, and its heap on the firmware heap.
 */
#ifndef LWIPOPTS_H
#define LWIPOPTS_H

#include "lwip_port.h"

/* ---- operating system */
#define NO_SYS 0
#define SYS_LIGHTWEIGHT_PROT 1
#define LWIP_TCPIP_CORE_LOCKING 1
/* Frames arrive in the radio's threads: they are queued for "LwipWorker"
 * instead of taking the core lock there. */
#define LWIP_TCPIP_CORE_LOCKING_INPUT 0
#define LWIP_ASSERT_CORE_LOCKED() lwip_port_assert_core_locked()

#define TCPIP_THREAD_NAME "LwipWorker"
#define TCPIP_THREAD_STACKSIZE 2048 /* bytes */
#define TCPIP_THREAD_PRIO 2         /* not used: every thread runs at Normal */
#define TCPIP_MBOX_SIZE 6           /* messages */
/* A mailbox of 0 messages is a fatal check in sys_mbox_new. */
#define DEFAULT_RAW_RECVMBOX_SIZE 6
#define DEFAULT_UDP_RECVMBOX_SIZE 6
#define DEFAULT_TCP_RECVMBOX_SIZE 6
#define DEFAULT_ACCEPTMBOX_SIZE 6

/* ---- memory */
/* lwIP's heap is the firmware heap, which halts the device when it runs
 * out: lwIP gets a share of it (MEM_SIZE bytes) and sees a failed allocation,
 * which it survives, once the share is used up. */
#define MEM_CUSTOM_ALLOCATOR 1
#define MEM_CUSTOM_MALLOC lwip_port_mem_malloc
#define MEM_CUSTOM_FREE lwip_port_mem_free
#define MEM_CUSTOM_CALLOC lwip_port_mem_calloc
#define MEM_SIZE (32 * 1024) /* bytes of the firmware heap lwIP may hold at once */
/* The firmware heap hands out 8-byte aligned blocks. */
#define MEM_ALIGNMENT 8

/* ---- protocols */
#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_ETHERNET 1
#define LWIP_ICMP6 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_IPV6_MLD 1
#define LWIP_ND6_QUEUEING 1
#define LWIP_IPV6_REASS 1
#define LWIP_IPV6_FRAG 1
/* Reassembly keeps its bookkeeping apart from the fragment header, which has
 * no room for it where pointers are 8 bytes (the board's host): the same
 * code then runs on the device and on the board. */
#define IPV6_FRAG_COPYHEADER 1
#define LWIP_IPV6_DHCP6 0
#define LWIP_RAW 1
#define LWIP_UDP 1
#define LWIP_TCP 1
#define TCP_LISTEN_BACKLOG 1
#define LWIP_NETCONN 1
#define LWIP_SOCKET 0
#define LWIP_DNS 0
#define LWIP_NETIF_STATUS_CALLBACK 1
#define LWIP_RAND() lwip_port_rand()

/* ---- statistics: the pool figures of "netstat -s" and the system's */
#define LWIP_STATS 1
#define MEMP_STATS 1
#define SYS_STATS 1
#define LWIP_STATS_DISPLAY 1

#endif /* LWIPOPTS_H */
