/*
 * Gives lwIP an Ethernet interface without hardware and builds the IPv6 frames that tests feed to
 * it. Once test_netif_add has registered the interface, which needs lwIP's TCP/IP thread to be set
 * up, link_output copies outgoing frames to `sent`, and test_netif_inject queues incoming ones for
 * that thread. The frame builders work in layers: a message is laid out with a zero checksum, the
 * checksum is worked out and filled in, and ethernet_ip6 puts the IPv6 and Ethernet headers in
 * front. The functions at the end classify frames by fixed offsets.
 */
#include "test_netif.h"

#include <algorithm>
#include <cstring>

#include "lwip/ethip6.h"
#include "lwip/pbuf.h"
#include "lwip/tcpip.h"

namespace lwip_testing {
namespace {

// Two 6-byte addresses and the 2-byte type; a VLAN tag would shift all offsets built on this.
constexpr size_t ethernet_header = 14;
constexpr size_t ip6_header = 40;
constexpr uint8_t next_header_icmp6 = 58;

err_t link_output(struct netif* netif, struct pbuf* p) {
    // Valid only while `netif` is the first member of TestNetif, as lwIP hands back just the inner
    // pointer.
    auto* test_netif = reinterpret_cast<TestNetif*>(netif);
    // The packet may be a chain of pbufs, so it is sized by tot_len and copied flat. A copy is
    // needed because lwIP keeps ownership of `p`.
    Frame frame(p->tot_len);
    pbuf_copy_partial(p, frame.data(), p->tot_len, 0);
    test_netif->sent.push_back(std::move(frame));
    return ERR_OK;
}

// Called by netif_add before it returns, so `mac` must be filled in by then.
err_t init(struct netif* netif) {
    auto* test_netif = reinterpret_cast<TestNetif*>(netif);
    netif->name[0] = 'T';
    netif->name[1] = 'E';
    netif->output_ip6 = ethip6_output;
    netif->linkoutput = link_output;
    netif->mtu = 1500;
    netif->hwaddr_len = 6;
    std::memcpy(netif->hwaddr, test_netif->mac.data(), 6);
    // NETIF_FLAG_ETHARP matters even without IPv4: it makes tcpip_input treat frames as Ethernet
    // rather than as bare IP packets. NETIF_FLAG_MLD6 lets lwIP join multicast groups here.
    netif->flags = NETIF_FLAG_BROADCAST | NETIF_FLAG_ETHARP | NETIF_FLAG_IGMP | NETIF_FLAG_MLD6;
    return ERR_OK;
}

constexpr uint8_t next_header_udp = 17;
constexpr uint8_t next_header_fragment = 44;

// The Internet checksum over the IPv6 pseudo-header (addresses, 32-bit length, three zeros, next
// header) and the message. The checksum field inside `message` must still be zero.
uint16_t checksum(const Ip6& source, const Ip6& destination, uint8_t next_header,
                  const std::vector<uint8_t>& message) {
    std::vector<uint8_t> summed(source.begin(), source.end());
    summed.insert(summed.end(), destination.begin(), destination.end());
    const uint32_t length = static_cast<uint32_t>(message.size());
    summed.insert(summed.end(), {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                                 static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0,
                                 0, 0, next_header});
    summed.insert(summed.end(), message.begin(), message.end());
    // An odd message is padded for the sum only; `length` was taken before and keeps the real
    // size.
    if (summed.size() % 2 != 0) {
        summed.push_back(0);
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < summed.size(); i += 2) {
        sum += static_cast<uint32_t>(summed[i] << 8 | summed[i + 1]);
    }
    // Folds the carries back into 16 bits, which can take two rounds: 0x2FFFE gives 0xFFFE + 2 =
    // 0x10000, then 0 + 1 = 1, and the result is 0xFFFE.
    while (sum >> 16 != 0) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(~sum);
}

}  // namespace

void test_netif_add(TestNetif& test_netif, const Mac& mac) {
    test_netif.mac = mac;
    // netif functions may only be called with the core lock held, and this runs outside lwIP's
    // thread.
    LOCK_TCPIP_CORE();
    netif_add(&test_netif.netif, nullptr, init, tcpip_input);
    // The 1 asks for an address derived from the MAC; it goes to index 0, where
    // test_netif_link_local reads it.
    netif_create_ip6_linklocal_address(&test_netif.netif, 1);
    netif_set_ip6_autoconfig_enabled(&test_netif.netif, 1);
    // lwIP uses the interface only when it is both up and has link, so both calls are needed.
    netif_set_up(&test_netif.netif);
    netif_set_link_up(&test_netif.netif);
    UNLOCK_TCPIP_CORE();
}

Ip6 test_netif_link_local(const TestNetif& test_netif) {
    Ip6 address;
    // lwIP stores the address in network byte order, so the bytes can be copied as they are.
    std::memcpy(address.data(), netif_ip6_addr(&test_netif.netif, 0)->addr, address.size());
    return address;
}

// True means the frame was queued, not that lwIP has processed it yet. The frame must fit a 16-bit
// length.
bool test_netif_inject(TestNetif& test_netif, const Frame& frame) {
    struct pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(frame.size()), PBUF_POOL);
    if (p == nullptr) {
        return false;
    }
    pbuf_take(p, frame.data(), static_cast<u16_t>(frame.size()));
    // This is tcpip_input, which takes over the pbuf only on ERR_OK. When it fails, for example
    // because the thread's mailbox is full, the pbuf is still ours to free.
    if (test_netif.netif.input(p, &test_netif.netif) != ERR_OK) {
        pbuf_free(p);
        return false;
    }
    return true;
}

// Builds the interface identifier from the MAC by flipping bit 0x02 of the first byte and putting
// FF FE in the middle: 02:00:00:00:00:01 gives fe80::ff:fe00:1.
Ip6 link_local_of(const Mac& mac) {
    return {0xFE, 0x80, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(mac[0] ^ 0x02), mac[1], mac[2],
            0xFF, 0xFE, mac[3], mac[4], mac[5]};
}

// An Ethernet frame with one IPv6 packet of `packet` after the fixed header.
static Frame ethernet_ip6(const Mac& to, const Mac& from, const Ip6& source,
                          const Ip6& destination, uint8_t next_header, uint8_t hop_limit,
                          const std::vector<uint8_t>& packet) {
    Frame frame(to.begin(), to.end());
    frame.insert(frame.end(), from.begin(), from.end());
    frame.insert(frame.end(), {0x86, 0xDD});
    // The IPv6 length field leaves out the 40-byte fixed header but includes extension headers,
    // which are part of `packet`.
    const uint16_t length = static_cast<uint16_t>(packet.size());
    // 0x60 is version 6 in the upper four bits; traffic class and flow label are zero.
    frame.insert(frame.end(), {0x60, 0, 0, 0, static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length), next_header, hop_limit});
    frame.insert(frame.end(), source.begin(), source.end());
    frame.insert(frame.end(), destination.begin(), destination.end());
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

// The same, with the upper-layer checksum of `message` put at `checksum_at`.
static Frame ip6_frame(const Mac& to, const Mac& from, const Ip6& source, const Ip6& destination,
                       uint8_t next_header, uint8_t hop_limit, std::vector<uint8_t> message,
                       size_t checksum_at) {
    // Must be computed before the field is written, while its two bytes are still zero.
    const uint16_t sum = checksum(source, destination, next_header, message);
    message[checksum_at] = static_cast<uint8_t>(sum >> 8);
    message[checksum_at + 1] = static_cast<uint8_t>(sum);
    return ethernet_ip6(to, from, source, destination, next_header, hop_limit, message);
}

Frame icmp6_frame(const Mac& to, const Mac& from, const Ip6& source, const Ip6& destination,
                  uint8_t hop_limit, std::vector<uint8_t> message) {
    // The ICMPv6 checksum follows the type and code bytes, hence offset 2.
    return ip6_frame(to, from, source, destination, next_header_icmp6, hop_limit,
                     std::move(message), 2);
}

Frame udp_frame(const Mac& to, const Mac& from, const Ip6& source, uint16_t source_port,
                const Ip6& destination, uint16_t destination_port,
                const std::vector<uint8_t>& payload) {
    // The UDP length counts its own 8-byte header: a payload of 5 bytes gives 13.
    const uint16_t length = static_cast<uint16_t>(payload.size() + 8);
    std::vector<uint8_t> datagram = {static_cast<uint8_t>(source_port >> 8),
                                     static_cast<uint8_t>(source_port),
                                     static_cast<uint8_t>(destination_port >> 8),
                                     static_cast<uint8_t>(destination_port),
                                     static_cast<uint8_t>(length >> 8),
                                     static_cast<uint8_t>(length),
                                     0,
                                     0};
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    return ip6_frame(to, from, source, destination, next_header_udp, 64, std::move(datagram), 6);
}

Frame echo_request(const Mac& to, const Mac& from, const Ip6& source, const Ip6& destination,
                   uint16_t sequence, size_t payload_size) {
    std::vector<uint8_t> message = {128, 0, 0, 0, 0x51, 0x0F, static_cast<uint8_t>(sequence >> 8),
                                    static_cast<uint8_t>(sequence)};
    // The payload counts up and wraps after 255, so misplaced bytes show in the reply.
    for (size_t i = 0; i < payload_size; ++i) {
        message.push_back(static_cast<uint8_t>(i));
    }
    return icmp6_frame(to, from, source, destination, 64, std::move(message));
}

// Splits one echo request into IPv6 fragments. `fragment_size` must be a nonzero multiple of 8:
// the offset field counts 8-byte units, and a step of 0 would never end the loop.
std::vector<Frame> fragmented_echo_request(const Mac& to, const Mac& from, const Ip6& source,
                                           const Ip6& destination, uint16_t sequence,
                                           size_t payload_size, size_t fragment_size) {
    std::vector<uint8_t> message = {128, 0, 0, 0, 0x51, 0x0F, static_cast<uint8_t>(sequence >> 8),
                                    static_cast<uint8_t>(sequence)};
    for (size_t i = 0; i < payload_size; ++i) {
        message.push_back(static_cast<uint8_t>(i));
    }
    // The checksum covers the whole message, as the receiver reassembles it.
    const uint16_t sum = checksum(source, destination, next_header_icmp6, message);
    message[2] = static_cast<uint8_t>(sum >> 8);
    message[3] = static_cast<uint8_t>(sum);
    std::vector<Frame> fragments;
    for (size_t offset = 0; offset < message.size(); offset += fragment_size) {
        const size_t size = std::min(fragment_size, message.size() - offset);
        const bool more = offset + size < message.size();
        // The field holds the offset in its upper 13 bits and the "more fragments" flag in bit 0,
        // so a byte offset divisible by 8 fits unshifted. 100 payload bytes in fragments of 48
        // make a 108-byte message and the words 0x0001, 0x0031 and 0x0060.
        const uint16_t offset_word = static_cast<uint16_t>(offset | (more ? 1 : 0));
        // The fragment header ends in a 32-bit identification. It carries the sequence number, so
        // requests with different sequences are reassembled apart.
        std::vector<uint8_t> packet = {next_header_icmp6, 0, static_cast<uint8_t>(offset_word >> 8),
                                       static_cast<uint8_t>(offset_word), 0, 0,
                                       static_cast<uint8_t>(sequence >> 8),
                                       static_cast<uint8_t>(sequence)};
        packet.insert(packet.end(), message.begin() + static_cast<long>(offset),
                      message.begin() + static_cast<long>(offset + size));
        Frame frame =
            ethernet_ip6(to, from, source, destination, next_header_fragment, 64, packet);
        fragments.push_back(std::move(frame));
    }
    return fragments;
}

Frame neighbour_solicitation(const Mac& to, const Mac& from, const Ip6& source,
                             const Ip6& target) {
    std::vector<uint8_t> message = {135, 0, 0, 0, 0, 0, 0, 0};
    message.insert(message.end(), target.begin(), target.end());
    // Source link-layer address option; its length of 1 means 8 bytes, these two and the MAC.
    message.insert(message.end(), {1, 1});
    message.insert(message.end(), from.begin(), from.end());
    // Receivers discard neighbour discovery messages whose hop limit is not 255. The packet goes
    // to the target's own address, not to its multicast group.
    return icmp6_frame(to, from, source, target, 255, std::move(message));
}

// Gives -1 for anything but ICMPv6 directly after the fixed header, so also for fragments and for
// messages behind a hop-by-hop header. The size test comes first to keep the reads in range.
int icmp6_type_of(const Frame& frame) {
    if (frame.size() < ethernet_header + ip6_header + 1 || frame[12] != 0x86 || frame[13] != 0xDD ||
        frame[ethernet_header + 6] != next_header_icmp6) {
        return -1;
    }
    return frame[ethernet_header + ip6_header];
}

bool is_ip6_fragment(const Frame& frame) {
    // Only the fixed header is read, so a frame cut off right after it still counts.
    return frame.size() >= ethernet_header + ip6_header && frame[12] == 0x86 &&
           frame[13] == 0xDD && frame[ethernet_header + 6] == next_header_fragment;
}

}  // namespace lwip_testing
