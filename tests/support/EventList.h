#pragma once

// EventList: builds the VstEvents list a host hands to effProcessEvents, with
// MIDI events, other event types and null pointers, in the host's layout (the
// pointer array runs past the two declared slots). Allocates when built and
// grown, never when the list is read: build it before an AllocationGuard.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vst/Vst2.h"

namespace mpc::test {

class EventList {
public:
    EventList& midi(VstInt32 deltaFrames, std::uint8_t status, std::uint8_t data1 = 0,
                    std::uint8_t data2 = 0) {
        auto e = std::make_unique<VstMidiEvent>(vstMidiEvent(deltaFrames, status, data1, data2));
        entries_.push_back(reinterpret_cast<VstEvent*>(e.get()));
        owned_.push_back(std::move(e));
        return *this;
    }
    // A system-exclusive (or other non-MIDI) event, which the plug-in skips.
    EventList& other(VstInt32 type = kVstSysExType, VstInt32 deltaFrames = 0) {
        auto e = std::make_unique<VstMidiEvent>(vstMidiEvent(deltaFrames, 0x90));
        e->type = type;
        entries_.push_back(reinterpret_cast<VstEvent*>(e.get()));
        owned_.push_back(std::move(e));
        return *this;
    }
    EventList& null() {
        entries_.push_back(nullptr);
        return *this;
    }

    // The list in the host's layout; valid until the next change.
    VstEvents* list() {
        const std::size_t bytes = vstEventsBytes(entries_.size());
        storage_.assign((bytes + sizeof(VstIntPtr) - 1) / sizeof(VstIntPtr), 0);
        auto* events = reinterpret_cast<VstEvents*>(storage_.data());
        events->numEvents = static_cast<VstInt32>(entries_.size());
        VstEvent** slots = events->events;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            slots[i] = entries_[i];
        return events;
    }

private:
    std::vector<std::unique_ptr<VstMidiEvent>> owned_;
    std::vector<VstEvent*> entries_;
    std::vector<VstIntPtr> storage_;
};

} // namespace mpc::test
