// The simulated air around the network processor, and the one test API of
// the Wi-Fi world: access points, what they answer to scans and joins, the
// module-state reports, and Ethernet frames both ways.
//
// Call from the test's thread while the board is paused, or in board
// context. Frame callbacks run in board context.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sl_status.h"

namespace sim::nwp::air {

using Mac = std::array<uint8_t, 6>;

struct AccessPoint {
    std::string ssid;
    uint8_t security = 2;  // the vendor's sl_wifi_security_t, 0..10 (2: WPA2)
    std::string passphrase;
    int8_t rssi_dbm = -45;
    uint8_t channel = 6;
    std::optional<Mac> bssid;  // none: one derived from the SSID
    bool silent = false;       // never answers a join
    std::optional<sl_status_t> join_status;  // every join answered with this
};

// Adds an access point, or replaces the one of the same SSID (a changed pass
// phrase drops the station, whose rejoins then fail authentication).
void add(AccessPoint access_point);
// Removes it; the station, if joined to it, loses the association.
bool remove(const std::string& ssid);
void clear();
const std::vector<AccessPoint>& access_points();
Mac bssid_of(const AccessPoint& access_point);

// A module-state report as the processor would send it.
void report(uint8_t state_code, uint8_t reason_code);
// The AP deauthenticates the station (which then rejoins).
void deauthenticate();
// The next `count` frames the station transmits are refused.
void refuse(unsigned count);
// The next scan ends with this status and event data (the processor's
// failure form is the status word alone).
void fail_next_scan(sl_status_t status, std::vector<uint8_t> event_data);
// The next scan command is answered with `status` instead of "in
// progress", and no scan runs.
void answer_next_scan_start(sl_status_t status);
// The AP sends the station's own group frames back to it (as a real AP
// relays multicast to the whole cell).
void set_echo_group_frames(bool echo);

// The station's association, as the processor sees it.
bool associated();
std::string joined_ssid();
Mac station_mac();
void set_station_mac(const Mac& mac);

// Frames from the AP's wired side to the station (only while associated).
// `length_word`, when given, is what the frame descriptor claims.
bool send_to_station(const std::vector<uint8_t>& frame,
                     std::optional<uint16_t> length_word = std::nullopt);
// Frames the station transmitted, as they reach the AP's wired side.
void on_frame_from_station(std::function<void(const std::vector<uint8_t>&)> sink);
const std::vector<std::vector<uint8_t>>& frames_from_station();
void clear_frames_from_station();

// The form of `firmware --ap` and the control socket's `ap add`:
// SSID,SECURITY[,PASSPHRASE[,RSSI[,CHANNEL[,BSSID]]]], "\," for a comma in a
// field; SECURITY a vendor value 0..10 or a name; PASSPHRASE "@FILE" reads
// the file's first line.
std::optional<AccessPoint> parse(const std::string& text, std::string* error);
std::optional<uint8_t> parse_security(const std::string& text);

// Board time a frame of `bytes` occupies the air.
uint64_t airtime_ps(size_t bytes);

}  // namespace sim::nwp::air
