/*
 * Keeps keyed objects as a log of checked records spread over flash pages. Opening scans the pages
 * in generation order and rebuilds an index from each key to its newest record; lookups then use
 * the index and fetch the data from flash. Writes and deletions first make room by repacking the
 * oldest pages, then append at the head, and the index changes only once the record is complete.
 * The page table, head and counters in memory mirror the flash, so each step updates them with the
 * flash operation. The store must be opened before use, as the index is empty until then.
 */
#include "nvm3_store.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "nwp_flash_file.h"

namespace nvm3_sim {
namespace {

uint32_t crc(const void* data, size_t size) { return nwp_flash_crc32(data, size); }

// The 12 bytes are magic, generation and lead. The state word is left out, so retire can clear it
// without touching the check.
uint32_t page_check(const PageHeader& header) { return crc(&header, 12); }
uint32_t record_check(const RecordHeader& header) { return crc(&header, 16); }

bool is_erased(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::all_of(bytes, bytes + size, [](uint8_t b) { return b == 0xFF; });
}

// The largest record: its header and the largest object, in whole words.
constexpr uint32_t largest_extent(uint32_t max_object_size) {
    // Adding 3 and clearing the low two bits rounds up to a whole word: a 5-byte object takes 8
    // bytes, and 28 with its header.
    return sizeof(RecordHeader) + ((max_object_size + 3) & ~3u);
}

}  // namespace

// Touches no flash. pages_ is sized from page_count_, so page_count_ must stay declared before it
// in the class. A remainder smaller than a page at the end of the area is not used.
Store::Store(const StoreConfig& config)
    : config_(config),
      page_size_(config.page_size),
      page_count_(config.size / config.page_size),
      pages_(page_count_) {}

// Drops only what is held in memory; the flash keeps its contents, and a later open rebuilds the
// state from them.
void Store::forget() {
    open_ = false;
    index_.clear();
    pages_.assign(page_count_, Page{});
    head_ = -1;
    next_generation_ = 1;
    next_sequence_ = 1;
}

uint32_t Store::address(uint32_t page, uint32_t offset) const {
    return config_.base + page * page_size_ + offset;
}

uint32_t Store::extent(uint32_t size) const {
    return static_cast<uint32_t>(sizeof(RecordHeader)) + ((size + 3) & ~3u);
}

bool Store::read_raw(uint32_t page, uint32_t offset, void* data, size_t size) const {
    // The buffer of an empty vector may be a null pointer, so the HAL is not called for it.
    if (size == 0) {
        return true;
    }
    return config_.hal->readBytes(address(page, offset), data, size) == SL_STATUS_OK;
}

bool Store::all_erased(uint32_t page, uint32_t from) const {
    std::vector<uint8_t> rest(page_size_ - from);
    // A failed read counts as not erased, so a page that cannot be read is not offered for
    // writing.
    return read_raw(page, from, rest.data(), rest.size()) && is_erased(rest.data(), rest.size());
}

// The page that carries on the stream after `page`.
int Store::next_page(uint32_t page) const {
    // Only the generation exactly one higher continues the stream; a gap ends it. scan_pages keeps
    // generations unique, so at most one page matches.
    for (uint32_t i = 0; i < page_count_; ++i) {
        if (pages_[i].state == PageState::InUse &&
            pages_[i].generation == pages_[page].generation + 1) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// `size` bytes of the stream from `offset` of `page`, following into the
// pages after it.
bool Store::read_stream(uint32_t page, uint32_t offset, void* data, size_t size) const {
    auto* out = static_cast<uint8_t*>(data);
    while (size > 0) {
        if (offset >= page_size_) {
            const int next = next_page(page);
            if (next < 0) {
                return false;
            }
            // The overshoot is carried past the next page's header: 4 bytes beyond the page end
            // becomes offset 24 there. Callers may therefore pass an offset that already lies
            // beyond the page.
            offset = static_cast<uint32_t>(sizeof(PageHeader)) + (offset - page_size_);
            page = static_cast<uint32_t>(next);
            continue;
        }
        const size_t chunk = std::min<size_t>(size, page_size_ - offset);
        if (!read_raw(page, offset, out, chunk)) {
            return false;
        }
        out += chunk;
        size -= chunk;
        offset += static_cast<uint32_t>(chunk);
    }
    return true;
}

bool Store::header_valid(const RecordHeader& header) const {
    // The check comes first, so the size and kind of a damaged header are not acted on. The size
    // limits below matter to the readers: scan_records sizes its buffer from this field and
    // read_counter takes exactly 4 bytes.
    if (header.check != record_check(header) || (header.key_kind >> 24) != kRecordMarker) {
        return false;
    }
    const uint32_t kind = (header.key_kind >> 20) & 0xF;
    switch (kind) {
        case KindData:
            return header.size <= config_.max_object_size;
        case KindCounter:
            return header.size == 4;
        case KindDeleted:
            return header.size == 0;
        default:
            return false;
    }
}

// A record that runs past its page needs the pages after it, each opened
// for exactly its part.
bool Store::record_complete(uint32_t page, uint32_t offset, uint32_t record_extent) const {
    // A 100-byte record with 40 bytes left in its page has 60 remaining, so the next page must
    // have lead 60. After a cut, append opens a fresh page with lead 0, which does not match, and
    // the torn record is not joined to foreign data. A record that fits leaves 0 and passes at
    // once.
    uint32_t remaining = record_extent - std::min(record_extent, page_size_ - offset);
    while (remaining > 0) {
        const int next = next_page(page);
        if (next < 0) {
            return false;
        }
        const uint32_t part = std::min(remaining, data_per_page());
        if (pages_[next].lead != part) {
            return false;
        }
        remaining -= part;
        page = static_cast<uint32_t>(next);
    }
    return true;
}

void Store::scan_pages() {
    for (uint32_t i = 0; i < page_count_; ++i) {
        PageHeader header{};
        Page& page = pages_[i];
        page = Page{};
        if (!read_raw(i, 0, &header, sizeof(header))) {
            page.state = PageState::Garbage;
        } else if (is_erased(&header, sizeof(header))) {
            // A blank header over leftover data is not enough to reuse the page, because
            // programming needs erased flash. Such a page waits as Garbage for the erase in
            // repair.
            page.state = all_erased(i, sizeof(header)) ? PageState::Erased : PageState::Garbage;
            page.write_end = sizeof(PageHeader);
        } else if (header.magic == kPageMagic && header.check == page_check(header) &&
                   header.state == kPageInUse && header.lead <= data_per_page() &&
                   header.lead % 4 == 0 && header.generation != 0) {
            page.state = PageState::InUse;
            page.generation = header.generation;
            page.lead = header.lead;
        } else {
            // A retired page lands here too, as its state word is no longer kPageInUse. A power
            // cut between clearing that word and the erase thus cannot bring old records back.
            page.state = PageState::Garbage;
        }
    }
    // Two pages of one generation can only come from a damaged area: the
    // stream cannot tell which follows, so only the first is kept.
    for (uint32_t i = 0; i < page_count_; ++i) {
        // Each page is compared only with those before it, so of three equal pages 0, 1 and 2 only
        // page 0 stays in use.
        for (uint32_t j = 0; j < i; ++j) {
            if (pages_[i].state == PageState::InUse && pages_[j].state == PageState::InUse &&
                pages_[i].generation == pages_[j].generation) {
                pages_[i].state = PageState::Garbage;
            }
        }
    }
}

std::vector<uint32_t> Store::pages_by_generation() const {
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < page_count_; ++i) {
        if (pages_[i].state == PageState::InUse) {
            order.push_back(i);
        }
    }
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) {
        return pages_[a].generation < pages_[b].generation;
    });
    return order;
}

void Store::consider(uint32_t key, const Location& location) {
    auto found = index_.find(key);
    // The sequence decides, not the page order. Deletions are entered like other records, so a
    // newer deletion hides an older copy that is still in flash.
    if (found == index_.end() || location.sequence > found->second.sequence) {
        index_[key] = location;
    }
}

// Records of one page, up to the first that is not whole. What follows a
// damaged header cannot be trusted, so the page takes no more writes.
void Store::scan_records(uint32_t page) {
    Page& p = pages_[page];
    uint32_t offset = static_cast<uint32_t>(sizeof(PageHeader)) + p.lead;
    // The page counts as closed from the start, and only a fully erased tail reopens it. Every
    // early return below therefore leaves it closed to writes.
    p.write_end = page_size_;
    std::vector<uint8_t> data;
    while (offset + sizeof(RecordHeader) <= page_size_) {
        RecordHeader header{};
        if (!read_raw(page, offset, &header, sizeof(header))) {
            return;
        }
        if (is_erased(&header, sizeof(header))) {
            if (all_erased(page, offset)) {
                p.write_end = offset;
            }
            return;
        }
        if (!header_valid(header)) {
            return;
        }
        // Even a record whose data proves to be cut raises the counter, so records written after
        // this open are numbered above every valid header found.
        next_sequence_ = std::max(next_sequence_, header.sequence + 1);
        const uint32_t record_extent = extent(header.size);
        const bool spans = offset + record_extent > page_size_;
        if (!spans || record_complete(page, offset, record_extent)) {
            data.resize(header.size);
            if (read_stream(page, offset + sizeof(RecordHeader), data.data(), data.size()) &&
                crc(data.data(), data.size()) == header.data_check) {
                consider(header.key_kind & NVM3_KEY_MAX,
                         {page, offset, header.sequence,
                          static_cast<Kind>((header.key_kind >> 20) & 0xF), header.size});
            }
        }
        // A record that runs over the page end is the last to start here; its remaining bytes are
        // covered by the lead of the following pages.
        if (spans) {
            return;
        }
        offset += record_extent;
    }
}

sl_status_t Store::open(bool repair_area) {
    forget();
    scan_pages();
    const std::vector<uint32_t> order = pages_by_generation();
    for (uint32_t page : order) {
        scan_records(page);
    }
    if (!order.empty()) {
        // The newest generation is the page being written, so appending goes on there, and the
        // next page opened must be exactly one generation higher for next_page to find it.
        head_ = static_cast<int>(order.back());
        next_generation_ = pages_[order.back()].generation + 1;
    }
    if (repair_area) {
        const sl_status_t status = repair();
        if (status != SL_STATUS_OK) {
            // A failed repair leaves the store closed with an empty index rather than half set up.
            forget();
            return status;
        }
    }
    open_ = true;
    return SL_STATUS_OK;
}

// A blank area is formatted (through the network processor, so it fails
// when that has not started); pages that cannot be used are erased and a
// cut repack is finished when the flash takes writes.
sl_status_t Store::repair() {
    for (uint32_t i = 0; i < page_count_; ++i) {
        if (pages_[i].state == PageState::Garbage) {
            // A failed erase does not stop the opening: the page stays Garbage, which pick_erased
            // and free_ahead both pass over. Existing data can thus still be read while the flash
            // refuses writes.
            if (config_.hal->pageErase(address(i, 0)) == SL_STATUS_OK) {
                pages_[i] = Page{PageState::Erased, 0, 0, static_cast<uint32_t>(sizeof(PageHeader))};
            }
        }
    }
    // Without a page in use there is no stream to continue, so a first page is opened with no
    // lead.
    if (head_ < 0) {
        const int page = pick_erased();
        if (page < 0) {
            return SL_STATUS_NVM3_NO_VALID_PAGES;
        }
        const sl_status_t status = open_page(static_cast<uint32_t>(page), 0);
        if (status != SL_STATUS_OK) {
            return status;
        }
        head_ = page;
        return SL_STATUS_OK;
    }
    // The oldest pages that hold nothing to keep: what a cut repack left.
    for (;;) {
        // Only a tail without live records is repacked, so nothing is copied: its deletions are
        // dropped and the page is erased. A tail that still keeps data is left to make_room. The
        // loop stops at one page, which is the head, and a failure here still lets the store open.
        const std::vector<uint32_t> order = pages_by_generation();
        if (order.size() < 2) {
            break;
        }
        const uint32_t tail = order.front();
        const bool keeps = std::any_of(index_.begin(), index_.end(), [tail](const auto& entry) {
            return entry.second.page == tail && entry.second.kind != KindDeleted;
        });
        if (keeps || repack(tail) != SL_STATUS_OK) {
            break;
        }
    }
    return SL_STATUS_OK;
}

const Store::Location* Store::find(uint32_t key) const {
    auto found = index_.find(key);
    // A deleted key stays in the index but is reported as missing. The returned pointer is good
    // only until the entry is erased, and its contents change when the key is appended again.
    if (found == index_.end() || found->second.kind == KindDeleted) {
        return nullptr;
    }
    return &found->second;
}

sl_status_t Store::info(uint32_t key, uint32_t* type, size_t* len) const {
    const Location* location = find(key);
    if (location == nullptr) {
        return SL_STATUS_NVM3_KEY_NOT_FOUND;
    }
    *type = location->kind == KindCounter ? NVM3_OBJECTTYPE_COUNTER : NVM3_OBJECTTYPE_DATA;
    *len = location->size;
    return SL_STATUS_OK;
}

sl_status_t Store::read(uint32_t key, void* value, size_t offset, size_t len, bool whole) const {
    const Location* location = find(key);
    if (location == nullptr) {
        return SL_STATUS_NVM3_KEY_NOT_FOUND;
    }
    if (location->kind != KindData) {
        return SL_STATUS_NVM3_OBJECT_IS_NOT_DATA;
    }
    // With `whole` the length must match the stored size exactly; otherwise any part inside the
    // object may be read.
    if (whole && len != location->size) {
        return SL_STATUS_NVM3_READ_DATA_SIZE;
    }
    // Subtracting avoids overflow in offset + len: for a 10-byte object, offset 4 allows a length
    // up to 6.
    if (offset > location->size || len > location->size - offset) {
        return SL_STATUS_NVM3_READ_DATA_SIZE;
    }
    if (!read_stream(location->page,
                     location->offset + static_cast<uint32_t>(sizeof(RecordHeader) + offset), value,
                     len)) {
        return SL_STATUS_FAIL;
    }
    return SL_STATUS_OK;
}

sl_status_t Store::read_counter(uint32_t key, uint32_t* value) const {
    const Location* location = find(key);
    if (location == nullptr) {
        return SL_STATUS_NVM3_KEY_NOT_FOUND;
    }
    if (location->kind != KindCounter) {
        return SL_STATUS_NVM3_OBJECT_IS_NOT_A_COUNTER;
    }
    uint8_t bytes[4];
    if (!read_stream(location->page, location->offset + sizeof(RecordHeader), bytes, 4)) {
        return SL_STATUS_FAIL;
    }
    *value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
             static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    return SL_STATUS_OK;
}

sl_status_t Store::write_counter(uint32_t key, uint32_t value) {
    // The byte order is fixed as lowest first, matching read_counter: 0x01020304 is stored as 04
    // 03 02 01. Each new value appends a full 24-byte record.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return write(key, KindCounter, bytes, sizeof(bytes));
}

size_t Store::kept_bytes() const {
    size_t total = 0;
    for (const auto& entry : index_) {
        // Deletions count as well, at 20 bytes each, until a repack drops them from the index.
        total += extent(entry.second.size);
    }
    return total;
}

// Repacking the oldest page may need to copy up to a page and the tail of
// the largest record, so that much stays free. The oldest page's lead
// continues a record that is gone, up to a page of it, and page ends waste
// a little: the rest is the budget of kept records.
size_t Store::budget() const {
    // For example, 10 pages of 4096 bytes with objects up to 1000 bytes give 4076 data bytes a
    // page and a largest record of 1020. The reserve is 5096, the waste 4276, and the budget 40760
    // - 5096 - 4276 = 31388; capacity is 30368. The area must be larger than both deductions,
    // since the arithmetic is unsigned.
    const size_t reserve = data_per_page() + largest_extent(config_.max_object_size);
    const size_t waste = data_per_page() + page_count_ * sizeof(RecordHeader);
    return page_count_ * data_per_page() - reserve - waste;
}

// New keys leave room for one more copy of the largest object, so that a
// full store can still replace any of its objects.
size_t Store::capacity() const { return budget() - largest_extent(config_.max_object_size); }

size_t Store::free_ahead() const {
    // Counts the rest of the head and the data part of each erased page; Garbage pages give
    // nothing. The rest of the head may be too short to start a record, which is why callers add
    // header-sized slack.
    size_t free = 0;
    if (head_ >= 0 && pages_[head_].write_end < page_size_) {
        free += page_size_ - pages_[head_].write_end;
    }
    for (const Page& page : pages_) {
        if (page.state == PageState::Erased) {
            free += data_per_page();
        }
    }
    return free;
}

// The next erased page after the head, going round.
int Store::pick_erased() const {
    // Starting behind the head uses the pages in turn: with the head at 4 of 5 pages the search
    // begins at 0. Without a head it also begins at 0.
    const uint32_t start = head_ < 0 ? 0 : static_cast<uint32_t>(head_) + 1;
    for (uint32_t i = 0; i < page_count_; ++i) {
        const uint32_t page = (start + i) % page_count_;
        if (pages_[page].state == PageState::Erased) {
            return static_cast<int>(page);
        }
    }
    return -1;
}

sl_status_t Store::open_page(uint32_t page, uint32_t lead) {
    PageHeader header{kPageMagic, next_generation_, lead, 0, kPageInUse};
    header.check = page_check(header);
    // The state word stays erased: 16 bytes.
    const sl_status_t status = config_.hal->writeWords(address(page, 0), &header, 16);
    if (status != SL_STATUS_OK) {
        if (status != SL_STATUS_NOT_AVAILABLE) {
            pages_[page].state = PageState::Garbage;  // its header may be half written
        }
        return status;
    }
    pages_[page] = Page{PageState::InUse, next_generation_, lead,
                        static_cast<uint32_t>(sizeof(PageHeader)) + lead};
    // The number advances only after success, so a failed opening leaves no gap in the generations
    // that would end the stream early.
    ++next_generation_;
    return SL_STATUS_OK;
}

sl_status_t Store::retire(uint32_t page) {
    const uint32_t retired = 0;
    // The state word is programmed first, which needs no erase because it only clears bits. If the
    // erase then fails, the page stays Garbage until a repairing open tries again.
    sl_status_t status =
        config_.hal->writeWords(address(page, offsetof(PageHeader, state)), &retired, 4);
    if (status == SL_STATUS_OK) {
        pages_[page].state = PageState::Garbage;
        status = config_.hal->pageErase(address(page, 0));
    }
    if (status == SL_STATUS_OK) {
        pages_[page] = Page{PageState::Erased, 0, 0, static_cast<uint32_t>(sizeof(PageHeader))};
    }
    return status;
}

// Copies the live records of the oldest page to the head, then erases it.
// Deletions there are dropped: no older copy can be left behind them.
sl_status_t Store::repack(uint32_t page) {
    std::vector<std::pair<uint32_t, uint32_t>> moving;  // offset, key
    size_t needed = 0;
    for (const auto& [key, location] : index_) {
        if (location.page == page) {
            moving.emplace_back(location.offset, key);
            if (location.kind != KindDeleted) {
                needed += extent(location.size);
            }
        }
    }
    // Records do not start in the last bytes of a page: up to two page ends.
    needed += 2 * sizeof(RecordHeader);
    // Space is checked before the first copy, so a shortage is found with nothing written.
    if (free_ahead() < needed) {
        return SL_STATUS_NVM3_STORAGE_FULL;
    }
    std::sort(moving.begin(), moving.end());
    std::vector<uint8_t> data;
    for (const auto& [offset, key] : moving) {
        // Taken by value, because append overwrites this index entry with the new place.
        const Location location = index_.at(key);
        if (location.kind == KindDeleted) {
            continue;
        }
        data.resize(location.size);
        if (!read_stream(page, offset + sizeof(RecordHeader), data.data(), data.size())) {
            return SL_STATUS_FAIL;
        }
        // The copy gets a newer sequence and so wins at the next scan. A failure returns before
        // the page is retired, and the originals stay readable there.
        const sl_status_t status = append(key, location.kind, data.data(), location.size);
        if (status != SL_STATUS_OK) {
            return status;
        }
    }
    for (const auto& [offset, key] : moving) {
        // append has moved the copied keys to their new place, so entries still pointing here are
        // deletions. They must leave the index before the page is erased.
        if (index_.at(key).page == page) {
            index_.erase(key);  // a deletion left behind
        }
    }
    return retire(page);
}

// Frees the oldest pages until the record and the repack reserve fit.
sl_status_t Store::make_room(uint32_t record_extent) {
    const size_t reserve = data_per_page() + largest_extent(config_.max_object_size);
    // A page full of live records frees little when repacked, so the number of rounds is bounded:
    // 5 pages allow 11.
    for (uint32_t attempt = 0; attempt <= 2 * page_count_; ++attempt) {
        if (free_ahead() >= record_extent + sizeof(RecordHeader) + reserve) {
            return SL_STATUS_OK;
        }
        const std::vector<uint32_t> order = pages_by_generation();
        // The last page in use is the head, which cannot be copied onto itself.
        if (order.size() < 2) {
            break;
        }
        const sl_status_t status = repack(order.front());
        if (status != SL_STATUS_OK) {
            return status;
        }
    }
    return SL_STATUS_NVM3_STORAGE_FULL;
}

// Writes one record at the head: header first, so a cut anywhere leaves a
// record whose checks fail.
sl_status_t Store::append(uint32_t key, Kind kind, const void* value, uint32_t size) {
    // A record header must lie whole in one page, so fewer than 20 bytes left means a new page.
    // scan_records stops at the same limit, and the two must agree.
    if (head_ < 0 || pages_[head_].state != PageState::InUse ||
        pages_[head_].write_end + sizeof(RecordHeader) > page_size_) {
        const int page = pick_erased();
        if (page < 0) {
            return SL_STATUS_NVM3_STORAGE_FULL;
        }
        const sl_status_t status = open_page(static_cast<uint32_t>(page), 0);
        if (status != SL_STATUS_OK) {
            return status;
        }
        head_ = page;
    }
    const uint32_t record_extent = extent(size);
    // Padding with 0xFF leaves the spare bytes as erased flash; the data check does not cover
    // them.
    std::vector<uint8_t> record(record_extent, 0xFF);
    // The first word packs three fields: key 0x12 as a counter (kind 1) becomes 0xA5100012.
    RecordHeader header{key | static_cast<uint32_t>(kind) << 20 | kRecordMarker << 24, size,
                        next_sequence_, crc(value, size), 0};
    header.check = record_check(header);
    std::memcpy(record.data(), &header, sizeof(header));
    if (size > 0) {
        std::memcpy(record.data() + sizeof(header), value, size);
    }
    const uint32_t start_page = static_cast<uint32_t>(head_);
    const uint32_t start_offset = pages_[head_].write_end;
    uint32_t done = std::min(record_extent, page_size_ - start_offset);
    sl_status_t status =
        config_.hal->writeWords(address(start_page, start_offset), record.data(), done);
    if (status == SL_STATUS_OK) {
        pages_[head_].write_end = start_offset + done;
    } else if (status != SL_STATUS_NOT_AVAILABLE) {
        // After NOT_AVAILABLE the end stays where it was, so the next append tries the same place
        // again.
        pages_[head_].write_end = page_size_;  // what was cut there is not erased
    }
    while (status == SL_STATUS_OK && done < record_extent) {
        const int page = pick_erased();
        if (page < 0) {
            return SL_STATUS_NVM3_STORAGE_FULL;
        }
        const uint32_t part = std::min(record_extent - done, data_per_page());
        // The lead must equal the bytes that go into this page, since record_complete compares
        // them at the next open.
        status = open_page(static_cast<uint32_t>(page), part);
        if (status != SL_STATUS_OK) {
            break;
        }
        head_ = page;
        status = config_.hal->writeWords(address(static_cast<uint32_t>(page), sizeof(PageHeader)),
                                         record.data() + done, part);
        if (status != SL_STATUS_OK) {
            // Unlike the first part, any failure closes this page, because its header already
            // promises bytes of a record that will not be finished.
            pages_[page].write_end = page_size_;
        }
        done += part;
    }
    if (status != SL_STATUS_OK) {
        return status;
    }
    // Reached only when every part is written. On any earlier return the index still names the old
    // copy, which stays in force.
    ++next_sequence_;
    index_[key] = {start_page, start_offset, header.sequence, kind, size};
    return SL_STATUS_OK;
}

sl_status_t Store::write(uint32_t key, Kind kind, const void* value, size_t len) {
    if (key > NVM3_KEY_MAX) {
        return SL_STATUS_NVM3_KEY_INVALID;
    }
    if (len > config_.max_object_size) {
        return SL_STATUS_NVM3_WRITE_DATA_SIZE;
    }
    const uint32_t size = static_cast<uint32_t>(len);
    const uint32_t record_extent = extent(size);
    // Until the new copy is complete the old one is kept too.
    const size_t limit = find(key) != nullptr ? budget() : capacity();
    // The old copy is included in kept_bytes, so replacing a counter needs 24 bytes for the old
    // record and 24 for the new. These tests come before make_room so that a refused write leaves
    // the flash alone.
    if (kept_bytes() + record_extent > limit) {
        return SL_STATUS_NVM3_STORAGE_FULL;
    }
    const sl_status_t status = make_room(record_extent);
    if (status != SL_STATUS_OK) {
        return status;
    }
    return append(key, kind, value, size);
}

// A deletion is appended because older copies remain in flash and would return at the next open.
// The budget is not checked, so a store at its limit can still delete; only the room for 20 bytes
// is needed.
sl_status_t Store::remove(uint32_t key) {
    if (key > NVM3_KEY_MAX) {
        return SL_STATUS_NVM3_KEY_INVALID;
    }
    if (find(key) == nullptr) {
        return SL_STATUS_NVM3_KEY_NOT_FOUND;
    }
    const sl_status_t status = make_room(extent(0));
    if (status != SL_STATUS_OK) {
        return status;
    }
    return append(key, KindDeleted, nullptr, 0);
}

std::vector<ObjectInfo> Store::objects() const {
    // The index has no order of its own; the map sorts the entries by key.
    std::map<uint32_t, ObjectInfo> sorted;
    for (const auto& [key, location] : index_) {
        if (location.kind != KindDeleted) {
            sorted[key] = {key, location.kind, location.size};
        }
    }
    std::vector<ObjectInfo> list;
    for (const auto& [key, object] : sorted) {
        list.push_back(object);
    }
    return list;
}

}  // namespace nvm3_sim
