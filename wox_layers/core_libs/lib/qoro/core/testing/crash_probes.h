// Firmware-side probes for crash tests: calls that must be made from
// firmware code (its assert, its abort).
#pragma once

void crash_probe_failed_assert();
void crash_probe_abort();
