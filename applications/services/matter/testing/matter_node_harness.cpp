/*
 * Runs the firmware on a simulated board against a peer on the other side of the intercom link.
 * Booting starts the firmware and then the link, setup records are written by a job inside the
 * firmware, and initialization goes out over the peer's channel. start() runs these in that order
 * and gives up if boot or provisioning fails. Waits are bounded in simulated time, so a step that
 * does not finish shows up as false.
 */
#include "matter_node_harness.h"

#include "applications.h"
#include "matter_t52.h"
#include "network.h"
#include "qoro/core/qoro_record.h"
#include "qoro/core/qoro_thread.h"
#include "qoro_hal_crypto_storage.h"
#include "sim/board.h"

namespace matter_test {
namespace {

constexpr sim::Time kLinkWithin = 3 * sim::kSecond;
constexpr sim::Time kStoreWithin = 4 * sim::kSecond;
constexpr sim::Time kStartWithin = 10 * sim::kSecond;

// Matches by function pointer, so boot() can tell whether the start table already holds the hook.
bool table_has_network_hook() {
    for (size_t i = 0; i < ONDREL_ON_SYSTEM_START_COUNT; ++i) {
        if (ONDREL_ON_SYSTEM_START[i].callback == network_on_system_start) {
            return true;
        }
    }
    return false;
}

// Appends the low bytes first: 3840 is 0x0F00, so two bytes give 00 0F. Higher bytes are dropped
// without notice, and bytes must not exceed 4, because shifting a 32-bit value by 32 or more is
// undefined.
void put_le(std::vector<uint8_t>* out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

struct Record {
    QoroHalCryptoKeyType type;
    uint32_t id;
    std::vector<uint8_t> data;
};

std::vector<Record> records_of(const SetupData& setup) {
    std::vector<Record> records;
    records.push_back({QoroHalCryptoKeyTypeMatterSetup, 0, std::vector<uint8_t>(32, 0xA5)});
    // The server checks the verifier's shape, not its numbers.
    std::vector<uint8_t> verifier(97, 0x3C);
    verifier[32] = 0x04;
    records.push_back({QoroHalCryptoKeyTypeMatterSetup, 1, verifier});
    records.push_back({QoroHalCryptoKeyTypeMatterSetup, 2, {}});
    // back() is the record pushed just above, so each put_le must directly follow its push_back.
    // Here 1000 becomes E8 03 00 00.
    put_le(&records.back().data, 1000, 4);
    records.push_back({QoroHalCryptoKeyTypeMatterSetup, 3, {}});
    put_le(&records.back().data, setup.discriminator, 2);
    records.push_back({QoroHalCryptoKeyTypeMatterSetup, 4, {}});
    put_le(&records.back().data, setup.passcode, 4);
    records.push_back({QoroHalCryptoKeyTypeMatterDeviceInfo, 0, {}});
    put_le(&records.back().data, setup.vendor_id, 2);
    records.push_back({QoroHalCryptoKeyTypeMatterDeviceInfo, 1, {}});
    put_le(&records.back().data, setup.product_id, 2);
    return records;
}

}  // namespace

MatterNode::MatterNode()
    : other_side_(std::make_unique<peer::BoardPeer>()),
      channel_(std::make_unique<peer::MatterChannel>(other_side_->link())) {}

MatterNode::~MatterNode() = default;

bool MatterNode::boot() {
    intercom_test::boot_firmware([this] {
        // Skipped when the table lists the hook, so the network is not started twice. It comes
        // before serve() so that jobs find the network started.
        if (!table_has_network_hook()) {
            network_on_system_start();
        }
        jobs_.serve();
    });
    other_side_->link().start();
    return sim::Board::get().run_until(
        [this] { return other_side_->link().state() == peer::LinkState::Up; }, kLinkWithin);
}

bool MatterNode::provision(const SetupData& setup) {
    const std::vector<Record> records = records_of(setup);
    // Starts false, so a job that never gets past the open below counts as a failure.
    bool stored = false;
    const bool ran = jobs_.run(
        [&] {
            qoro_record_open("wifi");  // the processor runs
            stored = true;
            for (const Record& record : records) {
                QoroHalCryptoKey* key = nullptr;
                qoro_hal_crypto_key_init_raw(&key, record.type, record.data.data(),
                                             record.data.size());
                // The && stops further writes after the first failure, while each key is still
                // created and freed.
                stored = stored && qoro_hal_crypto_storage_write_ex(
                                       key, QoroHalCryptoPartitionMain, record.id, nullptr) ==
                                       QoroHalCryptoStatusOk;
                qoro_hal_crypto_key_free(key);
            }
        },
        kStoreWithin);
    return ran && stored;
}

void MatterNode::initialize(uint8_t version, const std::string& text,
                            const std::vector<uint8_t>& declaration) {
    channel_->send_initialization(version, text, declaration);
}

bool MatterNode::start(const SetupData& setup) {
    if (!boot() || !provision(setup)) {
        return false;
    }
    initialize();
    return sim::Board::get().run_until(
        [this] { return channel_->count(MatterIntercomFrameTypeBackendReady) > 0; }, kStartWithin);
}

bool MatterNode::run_until_frames(size_t count, sim::Time within) {
    // count is a total, not a number of new frames: to wait for two more, pass the current size
    // plus two.
    return sim::Board::get().run_until([&] { return channel_->frames().size() >= count; }, within);
}

std::vector<MatterIntercomFrame> MatterNode::frames_from(size_t from) const {
    const auto& all = channel_->frames();
    // With five frames, from 3 copies the last two; from 5 or beyond gives an empty vector instead
    // of an invalid range.
    return from < all.size() ? std::vector<MatterIntercomFrame>(all.begin() + from, all.end())
                             : std::vector<MatterIntercomFrame>{};
}

bool MatterNode::settle(sim::Time duration) {
    sim::Board::get().run_for(duration);
    return !sim::Board::get().halted();
}

}  // namespace matter_test
