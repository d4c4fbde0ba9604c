// The object store behind the NVM3 calls: a log of records over the pages
// of the area, written in generation order.
//
// Page: a 20-byte header {magic, generation, lead, check, state}, then data.
// `lead` is how many data bytes at the start continue a record of the page
// before (records may span pages; the largest needs more than a page).
// `state` is cleared before the page is erased, so a page whose erase was
// cut is never read again.
//
// Record: a 20-byte header {key | kind << 20 | marker, size, sequence,
// data check, header check}, then the data padded to whole words. A record
// counts only once its header and data checks hold; the newest complete
// copy of a key wins; a deletion is a record of its own.
//
// Power safety: a new copy is complete before it can win; repacking copies
// the oldest page's live records to the head before it retires and erases
// that page; opening the store finishes whatever was cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "nvm3.h"

namespace nvm3_sim {

enum Kind : uint8_t {
    KindData = 0,
    KindCounter = 1,
    KindDeleted = 2,
};

#pragma pack(push, 1)
struct PageHeader {
    uint32_t magic;
    uint32_t generation;
    uint32_t lead;
    uint32_t check;  // CRC-32 of the three words before
    uint32_t state;  // 0xFFFFFFFF in use; cleared when retired
};
static_assert(sizeof(PageHeader) == 20);

struct RecordHeader {
    uint32_t key_kind;  // key (20 bits) | kind << 20 | kRecordMarker << 24
    uint32_t size;
    uint32_t sequence;
    uint32_t data_check;  // CRC-32 of the data
    uint32_t check;       // CRC-32 of the four words before
};
static_assert(sizeof(RecordHeader) == 20);
#pragma pack(pop)

constexpr uint32_t kPageMagic = 0x3F4E564Du;
constexpr uint32_t kRecordMarker = 0xA5;
constexpr uint32_t kPageInUse = 0xFFFFFFFFu;

struct ObjectInfo {
    uint32_t key;
    Kind kind;
    uint32_t size;
};

struct StoreConfig {
    uint32_t base;
    uint32_t size;
    uint32_t page_size;
    uint32_t max_object_size;
    const nvm3_HalHandle_t* hal;
};

class Store {
public:
    explicit Store(const StoreConfig& config);

    // Reads the area; with `repair`, also formats a blank area, erases pages
    // that cannot be used and finishes a repack that was cut short.
    sl_status_t open(bool repair = true);
    bool is_open() const { return open_; }
    void forget();

    sl_status_t info(uint32_t key, uint32_t* type, size_t* len) const;
    sl_status_t read(uint32_t key, void* value, size_t offset, size_t len, bool whole) const;
    sl_status_t read_counter(uint32_t key, uint32_t* value) const;
    sl_status_t write(uint32_t key, Kind kind, const void* value, size_t len);
    sl_status_t write_counter(uint32_t key, uint32_t value);
    sl_status_t remove(uint32_t key);

    std::vector<ObjectInfo> objects() const;  // in key order
    // Bytes of records that must be kept, and the most that new keys may
    // bring it to.
    size_t kept_bytes() const;
    size_t capacity() const;

private:
    enum class PageState : uint8_t { Erased, InUse, Garbage };
    struct Page {
        PageState state = PageState::Erased;
        uint32_t generation = 0;
        uint32_t lead = 0;
        uint32_t write_end = 0;  // first free offset; page_size when closed
    };
    struct Location {
        uint32_t page;
        uint32_t offset;
        uint32_t sequence;
        Kind kind;
        uint32_t size;
    };

    uint32_t data_per_page() const { return page_size_ - sizeof(PageHeader); }
    uint32_t address(uint32_t page, uint32_t offset) const;
    uint32_t extent(uint32_t size) const;
    bool read_raw(uint32_t page, uint32_t offset, void* data, size_t size) const;
    bool all_erased(uint32_t page, uint32_t from) const;
    int next_page(uint32_t page) const;
    bool read_stream(uint32_t page, uint32_t offset, void* data, size_t size) const;
    bool header_valid(const RecordHeader& header) const;
    bool record_complete(uint32_t page, uint32_t offset, uint32_t extent) const;

    void scan_pages();
    void scan_records(uint32_t page);
    void consider(uint32_t key, const Location& location);
    std::vector<uint32_t> pages_by_generation() const;
    sl_status_t repair();

    size_t budget() const;
    const Location* find(uint32_t key) const;
    size_t free_ahead() const;
    int pick_erased() const;
    sl_status_t open_page(uint32_t page, uint32_t lead);
    sl_status_t retire(uint32_t page);
    sl_status_t make_room(uint32_t extent);
    sl_status_t repack(uint32_t page);
    sl_status_t append(uint32_t key, Kind kind, const void* value, uint32_t size);

    StoreConfig config_;
    uint32_t page_size_;
    uint32_t page_count_;
    bool open_ = false;
    std::vector<Page> pages_;
    std::unordered_map<uint32_t, Location> index_;
    int head_ = -1;
    uint32_t next_generation_ = 1;
    uint32_t next_sequence_ = 1;
};

}  // namespace nvm3_sim
