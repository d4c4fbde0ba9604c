/*
 * Minimal lwIP options for the chip build's compile check: IPv6 only, the
 * core alone (no operating-system layer, no sockets). The firmware's own
 * options (targets/t52/lwip/lwipopts.h) replace this file.
 */
#ifndef T52_LWIPOPTS_H
#define T52_LWIPOPTS_H

#define NO_SYS 1
#define SYS_LIGHTWEIGHT_PROT 0
#define LWIP_IPV4 0
#define LWIP_IPV6 1
#define LWIP_IPV6_AUTOCONFIG 1
#define LWIP_ETHERNET 1
#define LWIP_ARP 0
#define LWIP_SOCKET 0
#define LWIP_NETCONN 0
#define LWIP_TCP 1
#define LWIP_UDP 1
#define LWIP_STATS 1
#define MEM_LIBC_MALLOC 1 /* mem_malloc on the firmware heap */
#define MEM_ALIGNMENT 4

#endif /* T52_LWIPOPTS_H */
