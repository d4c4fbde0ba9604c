// Hooks the data model calls into the application.
#pragma once

#include <stdint.h>

#include "app/ConcreteAttributePath.h"

// After an attribute's value really changed (the stack's own default does
// nothing).
void MatterPostAttributeChangeCallback(const chip::app::ConcreteAttributePath& attributePath,
                                       uint8_t type, uint16_t size, uint8_t* value);
