/*
 * Carries requests from a test to the simulated Matter server and brings the answers back. The
 * test-side functions append records to one queue, the server takes them oldest first through the
 * sim_matter_controller_* hooks, and its answers are stored by request kind for the test to read.
 * A newer answer of the same kind replaces the older one, so a test that repeats a request should
 * call clear_answers first to tell the two apart.
 */
#include "matter_controller.h"

#include <cstring>
#include <deque>
#include <map>

#include "controller_link.h"

namespace sim::matter::controller {
namespace {

// Touched only on the core (board context, firmware on the Matter thread)
// or by the test while the board is paused: one at a time.
std::deque<SimMatterRequest>& requests() {
    static std::deque<SimMatterRequest> queue;
    return queue;
}

std::map<uint8_t, Answer>& answers() {
    static std::map<uint8_t, Answer> last;
    return last;
}

void push(uint8_t kind, uint32_t argument = 0) {
    SimMatterRequest request{};
    request.kind = kind;
    request.argument = argument;
    requests().push_back(request);
}

}  // namespace

void pase_established() {
    push(SimMatterRequestPaseEstablished);
}
void case_established() {
    push(SimMatterRequestCaseEstablished);
}
void commissioning_complete() {
    push(SimMatterRequestCommissioningComplete);
}
void fail_safe_expired() {
    push(SimMatterRequestFailSafeExpired);
}
void remove_fabric(uint8_t fabric_index) {
    push(SimMatterRequestRemoveFabric, fabric_index);
}
void on_off(bool on) {
    push(SimMatterRequestOnOff, on ? 1 : 0);
}
void identify(uint16_t seconds) {
    push(SimMatterRequestIdentify, seconds);
}
void read_basic_information() {
    push(SimMatterRequestBasicInformation);
}

// Built by hand because push carries no nonce; the array type fixes the copy at the 32 bytes of
// the record's field.
void request_attestation(const std::array<uint8_t, 32>& nonce) {
    SimMatterRequest request{};
    request.kind = SimMatterRequestAttestation;
    std::memcpy(request.nonce, nonce.data(), nonce.size());
    requests().push_back(request);
}

size_t pending() {
    return requests().size();
}

std::optional<Answer> answer_to(uint8_t kind) {
    // Uses find, as operator[] would insert an empty answer and make an unanswered request look
    // answered.
    const auto found = answers().find(kind);
    if (found == answers().end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<Answer> completion() {
    return answer_to(SimMatterRequestCommissioningComplete);
}
std::optional<Answer> removal() {
    return answer_to(SimMatterRequestRemoveFabric);
}
std::optional<Answer> attestation() {
    return answer_to(SimMatterRequestAttestation);
}

std::optional<std::string> basic_information() {
    const std::optional<Answer> answer = answer_to(SimMatterRequestBasicInformation);
    if (!answer) {
        return std::nullopt;
    }
    return std::string(answer->data.begin(), answer->data.end());
}

void clear_answers() {
    answers().clear();
}

}  // namespace sim::matter::controller

bool sim_matter_controller_present() {
    return true;
}

// Returns false and leaves `*request` untouched when nothing is waiting.
bool sim_matter_controller_take(SimMatterRequest* request) {
    auto& queue = sim::matter::controller::requests();
    if (queue.empty()) {
        return false;
    }
    *request = queue.front();
    queue.pop_front();
    return true;
}

void sim_matter_controller_answer(const SimMatterAnswer* answer) {
    // Creates the entry on the first answer of a kind and reuses it afterwards.
    sim::matter::controller::Answer& kept = sim::matter::controller::answers()[answer->kind];
    kept.error = answer->error;
    // Copies the bytes, so the caller's buffer need not outlive the call.
    kept.data.assign(answer->data, answer->data + answer->length);
}
