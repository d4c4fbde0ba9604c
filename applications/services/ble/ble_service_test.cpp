// Service objects and their characteristics on the kernel stand-in: the
// other side's Init, Update and Run exchanges, peer writes, collisions and
// the packs and commands that are refused before anything applies.
#include "ble_service.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ble_gatt_db.h"
#include "qoro/core/qoro_message_queue.h"
#include "sim/testing/core_support.h"
#include "testing/ble_pack_builder.h"
#include "testing/ble_service_fakes.h"

using ble_testing::fakes;
using ble_testing::PackBuilder;
using ble_testing::service_frame;
using sim::testing::log_contains;

namespace {

using Bytes = std::vector<uint8_t>;

// The fakes are emptied first, so frames, confirms and names counted in a body come from that
// body. Settings such as worker_exists belong inside the body for the same reason.
void in_task(std::function<void()> body) {
    static bool done = false;
    fakes() = {};
    sim::testing::boot_test_task(std::move(body), done);
    sim::testing::run_to(done);
}

// Only the address matters; there is no channel behind it, so nothing may look inside it.
IntercomChannel* channel_5() {
    static int channel;
    return reinterpret_cast<IntercomChannel*>(&channel);
}

// Holds copies of the header and the value, so a record can still be read after the frame it came
// from is cleared from the fakes.
struct Record {
    BleCharacteristicDataHeader header;
    Bytes value;
};

// A frame this side sent, taken apart.
struct SentFrame {
    BleIntercomFrameHeader header;
    Bytes pack;
    std::vector<Record> records;
};

// Splits a frame into header, pack and records, and fails the test when the length in the header
// differs from the pack or the pack doesn't pass the same check that for_each relies on to walk
// it.
SentFrame take_apart(const Bytes& frame) {
    SentFrame sent = {};
    // Copied out rather than cast, because the bytes of a vector promise no alignment for the
    // header.
    std::memcpy(&sent.header, frame.data(), sizeof(sent.header));
    sent.pack.assign(frame.begin() + sizeof(sent.header), frame.end());
    EXPECT_EQ(sent.pack.size(), sent.header.data_size);
    EXPECT_TRUE(ble_intercom_service_data_check(sent.pack.data(), sent.pack.size(), 8));
    // The callback captures nothing, so the result reaches it through the context pointer.
    ble_intercom_service_data_for_each(
        sent.pack.data(),
        [](const BleCharacteristicDataHeader* header, const uint8_t* data, void* context) {
            static_cast<SentFrame*>(context)->records.push_back(
                {*header, Bytes(data, data + header->data_size)});
            return true;
        },
        &sent);
    return sent;
}

// One service object with its queue, driven as "BleSrv" drives it.
struct Rig {
    // The rig keeps the queue it hands to the service, so a test decides when each message is
    // processed and can see how many wait. The service is not initialised yet; a test has to
    // deliver an Init before it updates anything.
    explicit Rig(BleServiceIndex index) {
        queue = qoro_message_queue_alloc(6, sizeof(void*));
        service = ble_service_alloc(&service_config[index], queue, channel_5());
    }

    // The frame arrives on channel 5: queued, not yet processed.
    void post(uint8_t command, const Bytes& pack, uint8_t result = 1) {
        // The frame carries the index from the service's own configuration. It lives only until
        // post returns, while the queued message is processed later.
        Bytes frame =
            service_frame(command, ble_service_get_config(service)->index, 0, pack, result);
        ble_service_process_mailbox(service,
                                    reinterpret_cast<const BleIntercomFrameHeader*>(frame.data()));
    }

    // Processes one message, the oldest in the queue. If a Run is already waiting, that Run is
    // processed and its result returned, and the new frame stays queued.
    bool deliver(uint8_t command, const Bytes& pack, uint8_t result = 1) {
        post(command, pack, result);
        return process_next();
    }

    // Doesn't wait: an empty queue fails the test. False is not by itself a failure, since a Run
    // gives false both when it sends a Request and when it finds nothing to send.
    bool process_next() {
        BleServiceObjectMessage* message = nullptr;
        if (qoro_message_queue_get(queue, &message, 0) != QoroStatusOk) {
            ADD_FAILURE() << "no message queued";
            return false;
        }
        return ble_service_process(message).result;
    }

    uint32_t queued() { return qoro_message_queue_get_count(queue); }
    BleCharacteristicObject* chr(uint16_t index) { return ble_service_get_char(service, index); }

    // The peer writes `value` into characteristic `index`.
    BleServiceWriteResult peer_writes(uint16_t index, const Bytes& value, uint8_t* error) {
        // Goes to the value's own handle, so this is the path for data; subscribe() uses the same
        // function with the descriptor's handle.
        return ble_service_write_char_data_or_cccd_by_handle(
            service, index, ble_characteristic_get_handle(chr(index)), value.data(), value.size(),
            error);
    }

    void subscribe(uint16_t index, uint8_t cccd) {
        BleCharacteristicObject* characteristic = chr(index);
        uint8_t error = 0;
        // The descriptor sits directly after the value it belongs to.
        uint16_t handle = ble_characteristic_get_handle(characteristic) + 1;
        EXPECT_TRUE(ble_characteristic_is_cccd_handle(characteristic, handle));
        // A descriptor is two bytes, low byte first: 1 for notify, 2 for indicate, 0 to
        // unsubscribe.
        Bytes value = {cccd, 0};
        // A subscription is stored at once. A written value is Pending instead, because the other
        // side has to respond first.
        EXPECT_EQ(ble_service_write_char_data_or_cccd_by_handle(service, index, handle,
                                                                value.data(), value.size(), &error),
                  BleServiceWriteStored);
    }

    QoroMessageQueue* queue;
    BleServiceObject* service;
};

Bytes filled(size_t size, uint8_t value) {
    return Bytes(size, value);
}

// The Nordic UART service with every value set by the other side's Init.
void init_nordic(Rig& rig) {
    // A failed ASSERT returns from this helper only; the calling test goes on. On success each
    // value is full, Idle and at sequence number 1, which is why later Requests in these tests
    // start at 1.
    ASSERT_TRUE(rig.deliver(BleServiceCommandInit, PackBuilder()
                                                       .request(0, filled(237, 0xA0))
                                                       .request(1, filled(237, 0xA1))
                                                       .request(2, filled(4, 0xA2))
                                                       .bytes()));
    // Drops the Init Response, so a test's own first frame is at position 0.
    fakes().frames.clear();
}

// The Response names each characteristic without sending its value back, yet keeps the room of the
// three values as trailing bytes: 237 + 237 + 4 = 478.
TEST(BleService, NordicUartInitResponseIsByteExact) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        ASSERT_TRUE(rig.deliver(BleServiceCommandInit, PackBuilder()
                                                           .request(0, filled(237, 0xA0))
                                                           .request(1, filled(237, 0xA1))
                                                           .request(2, filled(4, 0xA2))
                                                           .bytes()));
        ASSERT_EQ(fakes().frames.size(), 1u);
        Bytes expected_pack =
            PackBuilder().response(0).response(1).response(2).trailing(478).bytes();
        Bytes expected = service_frame(BleServiceCommandInit, BleServiceIndexNordicUart, 0,
                                       expected_pack, 1, BleIntercomFrameTypeResponse);
        // A 14-byte frame header, then the pack: a head of 4, three record headers of 9 and the
        // 478 trailing bytes, 509 in all.
        EXPECT_EQ(fakes().frames[0].size(), 14u + 509u);
        EXPECT_EQ(fakes().frames[0], expected);
        EXPECT_TRUE(ble_service_is_ready(rig.service));
        // The one exchange moves the service and each characteristic from sequence number 0 to 1.
        EXPECT_EQ(ble_service_get_sequence_num(rig.service), 1u);
        for (uint16_t i = 0; i < 3; ++i) {
            EXPECT_EQ(ble_characteristic_get_state(rig.chr(i)), BleCharacteristicStateIdle);
            EXPECT_EQ(ble_characteristic_get_sequence_num(rig.chr(i)), 1u);
        }
        EXPECT_EQ(ble_characteristic_get_data(rig.chr(2))[3], 0xA2);
    });
}

// The first Init takes every characteristic out of the Init state, named in the pack or not. Here
// the pack names only index 1 and the Response still has two records.
TEST(BleService, CharacteristicLeftOutOfInitIsStillAcknowledged) {
    in_task([] {
        Rig rig(BleServiceIndexBattery);
        ASSERT_TRUE(
            rig.deliver(BleServiceCommandInit, PackBuilder().request(1, {1, 2, 3}).bytes()));
        SentFrame sent = take_apart(fakes().frames.at(0));
        ASSERT_EQ(sent.records.size(), 2u);
        EXPECT_EQ(sent.records[0].header.frame_type, BleIntercomFrameTypeResponse);
        EXPECT_EQ(sent.records[1].header.index, 1u);
        // A value that was left out starts as a single zero byte.
        EXPECT_EQ(ble_characteristic_get_data_size(rig.chr(0)), 1u);
        EXPECT_EQ(ble_characteristic_get_data(rig.chr(0))[0], 0u);
    });
}

// The first value has 12 bytes, which becomes the limit. 13 bytes are refused and the old value
// stays whole; 8 bytes are accepted and shorten the value to 8.
TEST(BleService, FirstValueFixesTheCapacity) {
    in_task([] {
        Rig rig(BleServiceIndexDeviceInfo);
        ASSERT_TRUE(
            rig.deliver(BleServiceCommandInit, PackBuilder().request(0, filled(12, 1)).bytes()));
        EXPECT_EQ(ble_characteristic_get_capacity(rig.chr(0)), 12u);
        rig.deliver(BleServiceCommandUpdate, PackBuilder().request(0, filled(13, 2), 1).bytes());
        EXPECT_TRUE(log_contains("Serial Number - Unable to set data, wrong size!"));
        EXPECT_EQ(ble_characteristic_get_data_size(rig.chr(0)), 12u);
        EXPECT_EQ(ble_characteristic_get_data(rig.chr(0))[0], 1u);
        // Cleared so that the frame read below is the answer to the 8-byte Update and not to the
        // refused one.
        fakes().frames.clear();
        ASSERT_TRUE(rig.deliver(BleServiceCommandUpdate,
                                PackBuilder().request(0, filled(8, 3), 1).bytes()));
        EXPECT_EQ(ble_characteristic_get_data_size(rig.chr(0)), 8u);
        EXPECT_EQ(ble_characteristic_get_data(rig.chr(0))[7], 3u);
        SentFrame sent = take_apart(fakes().frames.at(0));
        EXPECT_EQ(sent.header.command, BleServiceCommandUpdate);
        EXPECT_EQ(sent.header.frame_type, BleIntercomFrameTypeResponse);
        ASSERT_EQ(sent.records.size(), 1u);
        // The good Update uses number 1 again and is answered with 1.
        EXPECT_EQ(sent.records[0].header.seq_num, 1u);
    });
}

// A peer's write takes a round trip: the write holds the value and queues a Run, the Run sends it
// to the other side as an Update Request, and the Response to that lets the peer have its
// confirmation. Confirming sooner would tell the peer of a success the other side hadn't given
// yet.
TEST(BleService, PeerWriteIsConfirmedOnlyAfterTheResponse) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        uint8_t error = 0;
        Bytes value = filled(20, 0x55);
        ASSERT_EQ(rig.peer_writes(0, value, &error), BleServiceWritePending);
        ASSERT_EQ(rig.queued(), 1u);
        EXPECT_FALSE(rig.process_next());  // the Run
        SentFrame sent = take_apart(fakes().frames.at(0));
        EXPECT_EQ(sent.header.command, BleServiceCommandUpdate);
        EXPECT_EQ(sent.header.frame_type, BleIntercomFrameTypeRequest);
        EXPECT_EQ(sent.header.num, 1u);
        ASSERT_EQ(sent.records.size(), 1u);
        EXPECT_EQ(sent.records[0].header.frame_type, BleIntercomFrameTypeRequest);
        EXPECT_EQ(sent.records[0].header.seq_num, 1u);
        EXPECT_EQ(sent.records[0].value, value);
        // The head of 4, one record header of 9 and the 20 bytes written; characteristics that
        // weren't modified add nothing.
        EXPECT_EQ(sent.pack.size(), 4u + 9u + 20u);
        EXPECT_TRUE(fakes().confirms.empty());
        EXPECT_EQ(ble_characteristic_get_state(rig.chr(0)), BleCharacteristicStateWaitResponse);

        // The number matches the Request above. The Response ends the wait and moves the
        // characteristic on to 2.
        rig.deliver(BleServiceCommandUpdate, PackBuilder().response(0, 1).bytes());
        ASSERT_EQ(fakes().confirms.size(), 1u);
        EXPECT_EQ(fakes().confirms[0].handle, ble_characteristic_get_handle(rig.chr(0)));
        EXPECT_EQ(ble_characteristic_get_state(rig.chr(0)), BleCharacteristicStateIdle);
        EXPECT_EQ(ble_characteristic_get_sequence_num(rig.chr(0)), 2u);
        EXPECT_EQ(fakes().frames.size(), 1u);  // nothing modified: no Update Response
    });
}

// Runs can be left over, for instance when an Update has already settled the write that queued
// them, so an empty one must not send a frame.
TEST(BleService, RunWithNothingModifiedSendsNothing) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        ASSERT_TRUE(ble_service_enqueue_run(rig.service));
        EXPECT_FALSE(rig.process_next());
        EXPECT_TRUE(fakes().frames.empty());
    });
}

// The other side's Request wins over a peer write that crossed it, whether
// our Request is still to be sent or already waiting.
TEST(BleService, OtherSideWinsACollision) {
    // The queue order decides which case is met. With run_first false the Update is already queued
    // when the peer writes, so the write is dropped before it is sent. With run_first true the
    // Request has gone out and the Update arrives while its Response is awaited. Both must end
    // with the other side's two bytes and an Idle characteristic.
    in_task([] {
        for (bool run_first : {false, true}) {
            // Both passes run in one task, so the fakes have to be emptied by hand.
            fakes().frames.clear();
            fakes().confirms.clear();
            Rig rig(BleServiceIndexNordicUart);
            init_nordic(rig);
            uint8_t error = 0;
            if (!run_first) {
                rig.post(BleServiceCommandUpdate, PackBuilder().request(2, {7, 7}, 1).bytes());
            }
            // Still Pending when an Update is queued ahead of it: that Update hasn't been
            // processed, so the write can't know of it.
            ASSERT_EQ(rig.peer_writes(2, {9, 9, 9, 9}, &error), BleServiceWritePending);
            if (run_first) {
                // Sends our Request and leaves the characteristic waiting for a Response that
                // won't come in time.
                rig.process_next();
                fakes().frames.clear();
                rig.post(BleServiceCommandUpdate, PackBuilder().request(2, {7, 7}, 1).bytes());
            }
            // This is the Update in both passes: it was queued before the Run in the first, and
            // the Run is already gone in the second.
            ASSERT_TRUE(rig.process_next());
            // The peer gets its one confirmation even though its value lost; otherwise its write
            // would stay open.
            EXPECT_EQ(fakes().confirms.size(), 1u) << run_first;
            EXPECT_EQ(ble_characteristic_get_data_size(rig.chr(2)), 2u);
            EXPECT_EQ(ble_characteristic_get_data(rig.chr(2))[0], 7u);
            SentFrame sent = take_apart(fakes().frames.at(0));
            ASSERT_EQ(sent.records.size(), 1u);
            EXPECT_EQ(sent.records[0].header.frame_type, BleIntercomFrameTypeResponse);
            EXPECT_EQ(ble_characteristic_get_state(rig.chr(2)), BleCharacteristicStateIdle);
            if (!run_first) {
                // The Run queued by the write finds nothing left to send.
                EXPECT_FALSE(rig.process_next());
                EXPECT_EQ(fakes().frames.size(), 1u);
            } else {
                // A late Response for the dropped exchange is skipped.
                rig.deliver(BleServiceCommandUpdate, PackBuilder().response(2, 1).bytes());
                EXPECT_TRUE(log_contains("Uart Cnt - response without request, skipped"));
                // Still 1: the late Response must not confirm the same write a second time.
                EXPECT_EQ(fakes().confirms.size(), 1u);
            }
        }
    });
}

// Characteristic 0 is Idle, so its Response has nothing to end and is passed over, without a
// confirm and without a record in the answer. It doesn't spoil the pack: the Request for 1 is
// applied and answered.
TEST(BleService, ResponseForOneNotWaitingIsSkippedAndTheRestApplies) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        ASSERT_TRUE(rig.deliver(BleServiceCommandUpdate,
                                PackBuilder().response(0, 1).request(1, {5}, 1).bytes()));
        SentFrame sent = take_apart(fakes().frames.at(0));
        ASSERT_EQ(sent.records.size(), 1u);
        EXPECT_EQ(sent.records[0].header.index, 1u);
        EXPECT_TRUE(fakes().confirms.empty());
    });
}

struct BadPack {
    const char* what;
    Bytes pack;
};

// Packs that each break one rule, used for Update and Init alike. The service has indexes 0 to 2,
// so 3 is the first one too high, and the cut pack ends after 1 of its 3 value bytes. The last two
// begin with a good record, which catches code that applies records as it reads them instead of
// checking the whole pack first.
std::vector<BadPack> bad_packs() {
    return {
        {"shorter than the head", {1, 0}},
        {"a value past the end", PackBuilder().request(0, {1, 2, 3}).truncate(4 + 9 + 1).bytes()},
        {"index beyond the service", PackBuilder().request(3, {1}).bytes()},
        {"frame type 0", PackBuilder().record(1, 0, 1, {1}).bytes()},
        {"an empty request", PackBuilder().request(1, {}, 1).bytes()},
        {"a good record then a bad one", PackBuilder().request(1, {1}, 1).request(9, {1}).bytes()},
        {"one characteristic twice", PackBuilder().request(1, {1}, 1).request(1, {2}, 1).bytes()},
    };
}

TEST(BleService, MalformedUpdatesChangeNothing) {
    // One rig takes all the bad packs in turn, so a change made by one of them would also show in
    // the checks after the next.
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        for (const BadPack& bad : bad_packs()) {
            EXPECT_FALSE(rig.deliver(BleServiceCommandUpdate, bad.pack)) << bad.what;
            EXPECT_TRUE(fakes().frames.empty()) << bad.what;
            EXPECT_TRUE(fakes().sent.empty()) << bad.what;
            for (uint16_t i = 0; i < 3; ++i) {
                EXPECT_EQ(ble_characteristic_get_state(rig.chr(i)), BleCharacteristicStateIdle);
                // Init filled the values with A0, A1 and A2, so the first byte tells whether any
                // of them was touched.
                EXPECT_EQ(ble_characteristic_get_data(rig.chr(i))[0], 0xA0 + i) << bad.what;
            }
            // A pack that can't be decoded leaves the service ready, unlike a frame whose result
            // is false.
            EXPECT_TRUE(ble_service_is_ready(rig.service));
        }
        EXPECT_TRUE(log_contains("Nordic UART - update decode error"));
    });
}

TEST(BleService, MalformedInitChangesNothing) {
    in_task([] {
        for (const BadPack& bad : bad_packs()) {
            // A new rig for each pack, since a refused Init leaves its error text on the service.
            Rig rig(BleServiceIndexNordicUart);
            EXPECT_FALSE(rig.deliver(BleServiceCommandInit, bad.pack)) << bad.what;
            EXPECT_STREQ(ble_service_get_error(rig.service), "Failed to parse service data");
            EXPECT_TRUE(fakes().frames.empty()) << bad.what;
            // The pack is refused before the service is registered, and the characteristics stay
            // in Init, so they look as if no frame had come.
            EXPECT_EQ(fakes().registrations, 0);
            for (uint16_t i = 0; i < 3; ++i) {
                EXPECT_EQ(ble_characteristic_get_state(rig.chr(i)), BleCharacteristicStateInit);
            }
        }
    });
}

TEST(BleService, RefusedBeforeAnythingApplies) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        // Without the worker even a good Init is refused. Nothing is applied, so the same rig can
        // take its real Init once the worker is back.
        fakes().worker_exists = false;
        EXPECT_FALSE(rig.deliver(BleServiceCommandInit, PackBuilder().request(0, {1}).bytes()));
        EXPECT_EQ(ble_characteristic_get_state(rig.chr(0)), BleCharacteristicStateInit);
        fakes().worker_exists = true;
        init_nordic(rig);

        EXPECT_FALSE(rig.deliver(BleServiceCommandCount, PackBuilder().request(0, {1}, 1).bytes()));
        EXPECT_FALSE(
            rig.deliver(BleServiceCommandUnknown, PackBuilder().request(0, {1}, 1).bytes()));
        EXPECT_TRUE(log_contains("Nordic UART - unknown command 5, refused"));

        // A later Init that leaves characteristic 2 Idle could not be answered.
        EXPECT_FALSE(rig.deliver(BleServiceCommandInit,
                                 PackBuilder().request(0, {1}, 1).request(1, {1}, 1).bytes()));
        EXPECT_TRUE(log_contains("Nordic UART - init would leave a value unanswerable, refused"));
        EXPECT_TRUE(fakes().frames.empty());
        // Record 0 was good in each refused frame, yet its value is unchanged.
        EXPECT_EQ(ble_characteristic_get_data(rig.chr(0))[0], 0xA0);
        EXPECT_TRUE(ble_service_is_ready(rig.service));
    });
}

// A later Init is accepted when it names all three characteristics. It sets the values and is
// answered, but the service is not registered again.
TEST(BleService, RepeatedInitRegistersOnce) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        ASSERT_TRUE(rig.deliver(
            BleServiceCommandInit,
            PackBuilder().request(0, {1}, 1).request(1, {2}, 1).request(2, {3}, 1).bytes()));
        EXPECT_EQ(fakes().registrations, 1);
        EXPECT_EQ(fakes().frames.size(), 1u);
    });
}

// Result 0 says that the other side failed. The pack is not applied although it is well formed,
// and the service stops being ready. The error text is built from the frame's type, 1 for a
// Request, and its command, 4 for Update.
TEST(BleService, FrameWithResultFalseSetsTheError) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        EXPECT_FALSE(
            rig.deliver(BleServiceCommandUpdate, PackBuilder().request(0, {1}, 1).bytes(), 0));
        EXPECT_STREQ(ble_service_get_error(rig.service), "Error, frame_type: 1, cmd: 4");
        EXPECT_FALSE(ble_service_is_ready(rig.service));
        EXPECT_EQ(ble_characteristic_get_data(rig.chr(0))[0], 0xA0);
    });
}

struct PeerWrite {
    const char* what;
    uint16_t index;
    Bytes value;
    uint8_t att_error;
};

TEST(BleService, PeerWritesThatAreRefused) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        // Characteristic 2 was initialised with 4 bytes, so 5 are over its capacity.
        // Characteristic 1 offers the peer no write at all, whatever the length.
        std::vector<PeerWrite> cases = {
            {"zero length", 0, {}, BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH},
            {"over capacity", 2, filled(5, 1), BLE_ATT_ERROR_INVALID_ATTRIBUTE_LENGTH},
            {"a read-only value", 1, {1}, BLE_ATT_ERROR_WRITE_NOT_PERMITTED},
        };
        for (const PeerWrite& c : cases) {
            uint8_t error = 0;
            BleCharacteristicObject* characteristic = rig.chr(c.index);
            EXPECT_EQ(ble_service_write_char_data_or_cccd_by_handle(
                          rig.service, c.index, ble_characteristic_get_handle(characteristic),
                          c.value.empty() ? nullptr : c.value.data(), c.value.size(), &error),
                      BleServiceWriteRefused)
                << c.what;
            EXPECT_EQ(error, c.att_error) << c.what;
            EXPECT_EQ(rig.queued(), 0u) << c.what;
            EXPECT_EQ(ble_characteristic_get_state(characteristic), BleCharacteristicStateIdle);
        }
    });
}

// A write needs room for its Run. If the value were stored without one, nothing would carry it to
// the other side and the peer would wait for its confirmation, so a full queue refuses the write
// and the old 4 bytes stay.
TEST(BleService, PeerWriteWhenTheRunQueueIsFullLeavesTheValue) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        // Runs are used as filler because they do nothing when no value is modified, so they can
        // be drained below without side effects.
        while (qoro_message_queue_get_space(rig.queue) != 0) {
            ble_service_enqueue_run(rig.service);
        }
        uint8_t error = 0;
        EXPECT_EQ(rig.peer_writes(2, {1, 2}, &error), BleServiceWriteRefused);
        EXPECT_EQ(error, BLE_ATT_ERROR_UNLIKELY);
        EXPECT_EQ(ble_characteristic_get_state(rig.chr(2)), BleCharacteristicStateIdle);
        EXPECT_EQ(ble_characteristic_get_data_size(rig.chr(2)), 4u);
        EXPECT_EQ(ble_characteristic_get_data(rig.chr(2))[0], 0xA2);
        // The hold was given back: the next value goes through.
        while (rig.queued() != 0) {
            rig.process_next();
        }
        EXPECT_EQ(rig.peer_writes(2, {1, 2}, &error), BleServiceWritePending);
    });
}

TEST(BleService, ValuesGoToThePeerOnlyWhenSubscribed) {
    in_task([] {
        Rig rig(BleServiceIndexBattery);
        // This value arrives before anyone has subscribed, so it is stored but not sent.
        ASSERT_TRUE(rig.deliver(BleServiceCommandInit, PackBuilder().request(0, {50}).bytes()));
        EXPECT_TRUE(fakes().sent.empty());
        rig.subscribe(0, 0x01);
        ASSERT_TRUE(
            rig.deliver(BleServiceCommandUpdate, PackBuilder().request(0, {51}, 1).bytes()));
        ASSERT_EQ(fakes().sent.size(), 1u);
        EXPECT_EQ(fakes().sent[0].handle, ble_characteristic_get_handle(rig.chr(0)));
        EXPECT_EQ(fakes().sent[0].data, Bytes{51});
        EXPECT_EQ(fakes().sent[0].cccd_value, 1u);
        // No peer write was open, so there is nothing to confirm: sending a value and confirming a
        // write are separate.
        EXPECT_TRUE(fakes().confirms.empty());
        rig.subscribe(0, 0x00);
        // The third value for this characteristic, so its number is 2. It comes after the
        // unsubscribe and the count stays at 1.
        rig.deliver(BleServiceCommandUpdate, PackBuilder().request(0, {52}, 2).bytes());
        EXPECT_EQ(fakes().sent.size(), 1u);
    });
}

// The name ends at the first NUL or at the end of the value, whichever comes first. The 5 bytes of
// \"Abcd\" with its NUL give four letters, and five letters without a NUL are all used, so the
// length has to limit the reading.
TEST(BleService, DeviceNameRenamesTheDeviceUpToItsNul) {
    in_task([] {
        Rig rig(BleServiceIndexGenericAccess);
        ASSERT_TRUE(rig.deliver(BleServiceCommandInit,
                                PackBuilder().request(0, {'A', 'b', 'c', 'd', 0}).bytes()));
        ASSERT_EQ(fakes().names.size(), 1u);
        EXPECT_EQ(fakes().names[0], "Abcd");
        // Even a subscribed peer gets no value: the name renames the device.
        ble_characteristic_set_cccd_value(rig.chr(0), 0x01);
        ASSERT_TRUE(rig.deliver(BleServiceCommandUpdate,
                                PackBuilder().request(0, {'x', 'y', 'z', 'w', 'v'}, 1).bytes()));
        EXPECT_EQ(fakes().names.at(1), "xyzwv");
        EXPECT_TRUE(fakes().sent.empty());
        // Six bytes are over the capacity of 5 fixed by the Init, so the value is refused and the
        // device keeps its name.
        rig.deliver(BleServiceCommandUpdate, PackBuilder().request(0, filled(6, 'q'), 2).bytes());
        EXPECT_EQ(fakes().names.size(), 2u);
    });
}

// Deinit comes while a peer write is still waiting for its Response. The sequence numbers go back
// from 1 to 0, ready for a fresh Init, but the state of the waiting characteristic is kept as it
// is.
TEST(BleService, DeinitReleasesHoldsAndRestartsNumbers) {
    in_task([] {
        Rig rig(BleServiceIndexNordicUart);
        init_nordic(rig);
        uint8_t error = 0;
        ASSERT_EQ(rig.peer_writes(2, {1}, &error), BleServiceWritePending);
        // Sends the Request, which puts characteristic 2 into the waiting state that is checked at
        // the end.
        rig.process_next();
        ble_service_deinit(rig.service);
        EXPECT_FALSE(ble_service_is_ready(rig.service));
        EXPECT_EQ(ble_characteristic_get_sequence_num(rig.chr(0)), 0u);
        EXPECT_EQ(ble_characteristic_get_state(rig.chr(2)), BleCharacteristicStateWaitResponse);
    });
}

}  // namespace
