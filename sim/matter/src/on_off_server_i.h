// The light's On/Off attributes and their storage, as the server starts them.
#pragma once

#include "lib/core/CHIPPersistentStorageDelegate.h"

namespace chip::app::Clusters::OnOff::Internal {

// Reads OnOff and StartUpOnOff of endpoint 1 from `storage` and applies
// StartUpOnOff to OnOff. This is the attribute's start value, not a change:
// the application is not told.
void StartAttributes(PersistentStorageDelegate* storage);
void StopAttributes();

}  // namespace chip::app::Clusters::OnOff::Internal
