// Test support: an Ethernet interface of lwIP whose wire is the test, for
// tests of the stack without the radio. Frames lwIP sends are kept; frames
// the test makes are handed to lwIP as a driver would (tcpip_input). Every
// call runs in a firmware thread on the board.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lwip/netif.h"

namespace lwip_testing {

using Mac = std::array<uint8_t, 6>;
using Ip6 = std::array<uint8_t, 16>;
using Frame = std::vector<uint8_t>;

struct TestNetif {
    struct netif netif;  // first, so that lwIP's callbacks find the rest
    Mac mac;
    std::vector<Frame> sent;
};

// Adds the interface under the core lock: up, link up, link-local address
// from the MAC, autoconfiguration on; the address starts tentative.
void test_netif_add(TestNetif& test_netif, const Mac& mac);
// The interface's first IPv6 address.
Ip6 test_netif_link_local(const TestNetif& test_netif);
// One frame to lwIP in pool buffers; false when lwIP had no buffer or no room.
bool test_netif_inject(TestNetif& test_netif, const Frame& frame);

// fe80::/64 with the modified EUI-64 of `mac`.
Ip6 link_local_of(const Mac& mac);
// An Ethernet frame carrying one ICMPv6 message (its checksum is filled in).
Frame icmp6_frame(const Mac& to, const Mac& from, const Ip6& source, const Ip6& destination,
                  uint8_t hop_limit, std::vector<uint8_t> message);
Frame udp_frame(const Mac& to, const Mac& from, const Ip6& source, uint16_t source_port,
                const Ip6& destination, uint16_t destination_port,
                const std::vector<uint8_t>& payload);
Frame echo_request(const Mac& to, const Mac& from, const Ip6& source, const Ip6& destination,
                   uint16_t sequence, size_t payload_size);
// An echo request cut into fragments of `fragment_size` bytes (a multiple of 8).
std::vector<Frame> fragmented_echo_request(const Mac& to, const Mac& from, const Ip6& source,
                                           const Ip6& destination, uint16_t sequence,
                                           size_t payload_size, size_t fragment_size);
// A neighbour solicitation for `target` that carries the sender's MAC.
Frame neighbour_solicitation(const Mac& to, const Mac& from, const Ip6& source,
                             const Ip6& target);
// The ICMPv6 type of a frame lwIP sent, or -1 when it carries none.
int icmp6_type_of(const Frame& frame);
// True for an IPv6 fragment.
bool is_ip6_fragment(const Frame& frame);

}  // namespace lwip_testing
