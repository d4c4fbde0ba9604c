/*
 * Decides whether bytes from the other side are a request to act on: first the exact size, then
 * the type, and for an initialization also the declared length.
 */
#include "matter_intercom_frame.h"

#include <string.h>

bool matter_intercom_frame_is_valid_request(const void* data, size_t size) {
    if (data == nullptr || size != sizeof(MatterIntercomFrame)) {
        return false;
    }
    MatterIntercomFrame frame;
    // The copy takes 538 bytes of the calling thread's stack.
    memcpy(&frame, data, sizeof(frame));
    switch (frame.type) {
        case MatterIntercomFrameTypeInitialization:
            return frame.initialization.cd.length <= MATTER_CERTIFICATE_DECLARATION_SIZE;
        case MatterIntercomFrameTypeSwitchState:
        case MatterIntercomFrameTypeSwitchStartupMode:
        case MatterIntercomFrameTypeReset:
        case MatterIntercomFrameTypeCommission:
            return true;
        default:
            return false;
    }
}
