// The processor's crypto engines and its generator, as commands of the host
// interface. The engines themselves are the processor's own mbed TLS
// (nwp_crypto_engine.h).
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <map>

#include "nwp_crypto_engine.h"
#include "nwp_crypto_hif.h"
#include "nwp_crypto_i.h"
#include "nwp_flash.h"

namespace sim::nwp::crypto {
namespace {

constexpr uint8_t kCurveP224 = 14;
constexpr uint8_t kCurveP256 = 7;
constexpr size_t kMaxSignature = 80;

struct Failure {
    sl_status_t status;
    unsigned count;
};

// A failure tied to one byte of flash: it strikes a read, program or erase whose range covers that
// address.
struct FlashFailure {
    uint32_t address;
    sl_status_t status;
    unsigned count;
};

// Used where set_cost has given no other value. Operations without a case of their own, such as
// FlashWrite and the generator commands, share the last value.
Time default_cost(Operation operation) {
    switch (operation) {
        case Operation::Aes:
            return 60 * kMicrosecond;
        case Operation::EcdsaSign:
            return 1200 * kMicrosecond;
        case Operation::Wrap:
            return 150 * kMicrosecond;
        case Operation::FlashRead:
            return 120 * kMicrosecond;
        default:
            return 40 * kMicrosecond;
    }
}

// Everything that tests can adjust, together with the command counters, kept in one structure so
// that reset can replace it in a single assignment.
struct State {
    std::map<Operation, Time> costs;
    std::map<Operation, Failure> failures;
    std::map<Operation, uint64_t> counts;
    std::vector<FlashFailure> flash_failures;
    // Bytes handed out in order before the real generator is asked.
    std::deque<uint8_t> scripted;
    bool wrapping = true;
};

// Built on first use, so it does not depend on the order in which the static objects of different
// files are initialised.
State& state() {
    static State instance;
    return instance;
}

// A payload that is too short yields an empty vector, so callers compare the size with the length
// they asked for. Bytes beyond that length are ignored.
std::vector<uint8_t> payload_after(const Command& command, size_t header_size, size_t length) {
    if (command.payload.size() < header_size + length) {
        return {};
    }
    return {command.payload.begin() + static_cast<long>(header_size),
            command.payload.begin() + static_cast<long>(header_size + length)};
}

// The request is copied out, since a byte buffer promises no alignment for the structure. When the
// payload is too short, the target stays as it was.
template <typename Request>
bool read_request(const Command& command, Request* request) {
    if (command.payload.size() < sizeof(Request)) {
        return false;
    }
    std::memcpy(request, command.payload.data(), sizeof(Request));
    return true;
}

// The chip's own secret, made with its flash file.
const uint8_t* wrapping_secret() {
    return nwp_flash_identity().wrapping_secret;
}

// A wrapped key back in the clear, inside the processor only.
bool unwrap(const uint8_t* blob, const uint8_t* wrap_iv, uint8_t* key) {
    // handle_wrap makes the same engine call with the same secret and IV, so wrapping and
    // unwrapping have to be one symmetric operation. The key buffer needs room for
    // NWP_WRAPPED_KEY_SIZE bytes, whatever the real key length.
    return nwp_engine_wrap_crypt(wrapping_secret(), wrap_iv, blob, NWP_WRAPPED_KEY_SIZE, key) == 0;
}

// Refusals and failures are delayed by the operation's cost just as successes are.
void answer(const Command& command, Operation operation, sl_status_t status,
            std::vector<uint8_t> data = {}) {
    Processor::get().respond(command, status, std::move(data), cost(operation));
}

void handle_aes(Command& command) {
    NwpAesRequest request;
    // This call also counts the command, so it comes first and malformed requests are counted too.
    const sl_status_t failure = take_failure(Operation::Aes);
    if (failure != SL_STATUS_OK) {
        answer(command, Operation::Aes, failure);
        return;
    }
    // read_request has to stay the first condition: the request is uninitialised until it
    // succeeds, and the short circuit keeps the other tests from reading it.
    if (!read_request(command, &request) || request.length % 16 != 0 ||
        request.length > NWP_CRYPTO_MAX_CHUNK ||
        (request.key_size != 16 && request.key_size != 24 && request.key_size != 32)) {
        answer(command, Operation::Aes, SL_STATUS_INVALID_PARAMETER);
        return;
    }
    const std::vector<uint8_t> input = payload_after(command, sizeof(request), request.length);
    std::array<uint8_t, 32> key{};
    if (request.key_kind == NWP_KEY_WRAPPED) {
        unwrap(request.key, request.wrap_iv, key.data());
    } else {
        std::memcpy(key.data(), request.key, request.key_size);
    }
    std::vector<uint8_t> output(request.length);
    // A payload shorter than the announced length skips the engine and ends as SL_STATUS_FAIL,
    // unlike a bad field, which is an invalid parameter.
    const int result = input.size() != request.length
                           ? -1
                           : nwp_engine_aes_encrypt(static_cast<NwpEngineAesMode>(request.mode),
                                                    key.data(), request.key_size,
                                                    request.has_iv ? request.iv : nullptr,
                                                    input.data(), input.size(), output.data());
    // The key copies are cleared before the result is tested, so both outcomes pass through here.
    std::fill(key.begin(), key.end(), 0);
    std::memset(&request, 0, sizeof(request));
    if (result != 0) {
        answer(command, Operation::Aes, SL_STATUS_FAIL);
        return;
    }
    answer(command, Operation::Aes, SL_STATUS_OK, std::move(output));
}

void handle_ecdsa(Command& command) {
    NwpEcdsaRequest request;
    const sl_status_t failure = take_failure(Operation::EcdsaSign);
    if (failure != SL_STATUS_OK) {
        answer(command, Operation::EcdsaSign, failure);
        return;
    }
    // The bounds on sha_mode also protect the index into kShaBits below: mode 1 selects 256, 2
    // selects 384 and 3 selects 512.
    if (!read_request(command, &request) ||
        (request.curve != kCurveP224 && request.curve != kCurveP256) ||
        request.sha_mode < 1 || request.sha_mode > 3 || request.key_length > 32) {
        answer(command, Operation::EcdsaSign, SL_STATUS_INVALID_PARAMETER);
        return;
    }
    const std::vector<uint8_t> message =
        payload_after(command, sizeof(request), request.message_length);
    // The scalar is as long as the curve's order: 224 bits make 28 bytes, 256 bits make 32.
    const size_t scalar_length = request.curve == kCurveP224 ? 28 : 32;
    std::array<uint8_t, 32> scalar{};
    if (request.key_kind == NWP_KEY_WRAPPED) {
        unwrap(request.key, request.wrap_iv, scalar.data());
    } else if (request.key_length == scalar_length) {
        std::memcpy(scalar.data(), request.key, scalar_length);
    }
    static constexpr unsigned kShaBits[] = {0, 256, 384, 512};
    std::vector<uint8_t> signature(kMaxSignature);
    size_t signature_length = 0;
    const int result =
        message.size() != request.message_length
            ? -1
            : nwp_engine_ecdsa_sign(request.curve == kCurveP224 ? 224 : 256,
                                    kShaBits[request.sha_mode], scalar.data(), scalar_length,
                                    message.data(), message.size(), signature.data(),
                                    signature.size(), &signature_length);
    std::fill(scalar.begin(), scalar.end(), 0);
    std::memset(&request, 0, sizeof(request));
    if (result != 0) {
        answer(command, Operation::EcdsaSign, SL_STATUS_FAIL);
        return;
    }
    // The buffer starts at kMaxSignature bytes and is cut to the length that the engine reported.
    signature.resize(signature_length);
    answer(command, Operation::EcdsaSign, SL_STATUS_OK, std::move(signature));
}

void handle_wrap(Command& command) {
    NwpWrapRequest request;
    const sl_status_t failure = take_failure(Operation::Wrap);
    if (failure != SL_STATUS_OK) {
        answer(command, Operation::Wrap, failure);
        return;
    }
    // Tested before the request is read, so with wrapping switched off even a malformed request is
    // answered as unsupported.
    if (!state().wrapping) {
        answer(command, Operation::Wrap, NWP_STATUS_WRAP_UNSUPPORTED);
        return;
    }
    // A blob is the key's length for HMAC keys and 32 bytes for every other:
    // a longer key of another kind would not survive.
    if (!read_request(command, &request) || request.key_kind != NWP_KEY_TRANSPARENT ||
        request.key_size == 0 || request.key_size > NWP_CRYPTO_MAX_CHUNK ||
        (request.padding == 0 && request.key_size > NWP_WRAPPED_KEY_SIZE)) {
        answer(command, Operation::Wrap, SL_STATUS_INVALID_PARAMETER);
        return;
    }
    std::vector<uint8_t> key = payload_after(command, sizeof(request), request.key_size);
    // Since key_size is not zero here, an empty result can only mean that the payload was too
    // short.
    if (key.size() != request.key_size) {
        answer(command, Operation::Wrap, SL_STATUS_INVALID_PARAMETER);
        return;
    }
    // Without the padding flag the key is filled up with zeros, so a 16-byte key gives a blob of
    // NWP_WRAPPED_KEY_SIZE bytes. With the flag set the length is kept, and a 20-byte key gives a
    // 20-byte blob.
    if (request.padding == 0) {
        key.resize(NWP_WRAPPED_KEY_SIZE, 0);
    }
    std::vector<uint8_t> blob(key.size());
    const int result =
        nwp_engine_wrap_crypt(wrapping_secret(), request.wrap_iv, key.data(), key.size(), blob.data());
    std::fill(key.begin(), key.end(), 0);
    answer(command, Operation::Wrap, result == 0 ? SL_STATUS_OK : SL_STATUS_FAIL,
           result == 0 ? std::move(blob) : std::vector<uint8_t>{});
}

// The payload is not looked at: these commands only count, take a pending failure and report the
// status.
void handle_simple(Command& command, Operation operation) {
    answer(command, operation, take_failure(operation));
}

void handle_random(Command& command) {
    uint32_t length = 0;
    const sl_status_t failure = take_failure(Operation::TrngRandom);
    if (failure != SL_STATUS_OK) {
        answer(command, Operation::TrngRandom, failure);
        return;
    }
    // The request is a bare 32-bit length with no structure around it.
    if (!read_request(command, &length) || length == 0 || length > NWP_TRNG_MAX_REQUEST) {
        answer(command, Operation::TrngRandom, SL_STATUS_INVALID_PARAMETER);
        return;
    }
    std::vector<uint8_t> bytes(length);
    size_t taken = 0;
    auto& scripted = state().scripted;
    // Scripted bytes come first and the generator supplies the rest: with 4 scripted and 16
    // requested, bytes 0 to 3 come from the script and 12 from the generator. Bytes taken from the
    // script are gone even if the generator then fails.
    for (; taken < length && !scripted.empty(); ++taken) {
        bytes[taken] = scripted.front();
        scripted.pop_front();
    }
    if (taken < length && nwp_engine_random(bytes.data() + taken, length - taken) != 0) {
        answer(command, Operation::TrngRandom, SL_STATUS_FAIL);
        return;
    }
    answer(command, Operation::TrngRandom, SL_STATUS_OK, std::move(bytes));
}

class Engines final : public Module {
  public:
    // Fetching the processor here completes its construction before that of this object, so it is
    // also destroyed later than the module it points to.
    Engines() {
        Processor& processor = Processor::get();
        processor.add_module(*this);
        processor.on_command(NWP_COMMAND_AES, handle_aes);
        processor.on_command(NWP_COMMAND_ECDSA_SIGN, handle_ecdsa);
        processor.on_command(NWP_COMMAND_WRAP, handle_wrap);
        processor.on_command(NWP_COMMAND_TRNG_ENTROPY,
                             [](Command& c) { handle_simple(c, Operation::TrngEntropy); });
        processor.on_command(NWP_COMMAND_TRNG_KEY,
                             [](Command& c) { handle_simple(c, Operation::TrngKey); });
        processor.on_command(NWP_COMMAND_TRNG_RANDOM, handle_random);
        register_common_flash(processor);
    }
    // The processor's weak, C-linkage reference to this call does not meet
    // the flash's C++ one; the flash follows the processor's power here.
    void on_start() override { nwp_flash_set_available(true); }
    void on_stop() override { nwp_flash_set_available(false); }
};

Engines& engines() {
    static Engines instance;
    return instance;
}

// Brought in with the processor's other objects.
const bool registered = (engines(), true);

}  // namespace

// Counts the command and returns the failure waiting for it, if there is one. The entry disappears
// with its last use, after which the operation succeeds again.
sl_status_t take_failure(Operation operation) {
    State& s = state();
    ++s.counts[operation];
    auto failure = s.failures.find(operation);
    if (failure == s.failures.end()) {
        return SL_STATUS_OK;
    }
    const sl_status_t status = failure->second.status;
    if (--failure->second.count == 0) {
        s.failures.erase(failure);
    }
    return status;
}

sl_status_t take_flash_failure(uint32_t address, uint32_t length) {
    auto& failures = state().flash_failures;
    for (auto at = failures.begin(); at != failures.end(); ++at) {
        // The first comparison keeps the unsigned subtraction from wrapping. Address 0x100 with
        // length 0x10 matches failures at 0x100 to 0x10F, and a length of 0 is treated as one
        // byte.
        if (at->address >= address && at->address - address < std::max<uint32_t>(length, 1)) {
            // The status is copied first because erasing invalidates the iterator. One command
            // uses up at most one entry, the earliest that matches.
            const sl_status_t status = at->status;
            if (--at->count == 0) {
                failures.erase(at);
            }
            return status;
        }
    }
    return SL_STATUS_OK;
}

// Restores default costs and wrapping support, and drops pending failures, counters and scripted
// bytes.
void reset() {
    state() = State{};
}

void set_cost(Operation operation, Time cost) {
    state().costs[operation] = cost;
}

Time cost(Operation operation) {
    auto found = state().costs.find(operation);
    return found == state().costs.end() ? default_cost(operation) : found->second;
}

// A new call replaces what was pending for the operation, and a count of 0 withdraws it.
void fail_next(Operation operation, sl_status_t status, unsigned count) {
    if (count == 0) {
        state().failures.erase(operation);
        return;
    }
    state().failures[operation] = {status, count};
}

void set_wrapping_supported(bool supported) {
    state().wrapping = supported;
}

// The seed goes straight to the engine and is not part of State, so reset does not undo it.
void seed_random(const std::vector<uint8_t>& seed) {
    nwp_engine_random_seed(seed.data(), seed.size());
}

// Appends to what is still unread, so several calls form one sequence.
void script_random(const std::vector<uint8_t>& bytes) {
    state().scripted.insert(state().scripted.end(), bytes.begin(), bytes.end());
}

// Entries add up here, even for the same address, whereas fail_next keeps one per operation. A
// count of 0 adds nothing and withdraws nothing.
void fail_flash_at(uint32_t address, sl_status_t status, unsigned count) {
    if (count != 0) {
        state().flash_failures.push_back({address, status, count});
    }
}

// Includes commands that were refused or made to fail, counted since the last reset.
uint64_t commands(Operation operation) {
    auto found = state().counts.find(operation);
    return found == state().counts.end() ? 0 : found->second;
}

}  // namespace sim::nwp::crypto
