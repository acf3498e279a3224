/*
 * Builds the sample from the inside out: an item goes into a description, validation turns that
 * into a snapshot, and the snapshot goes into a canvas state with a pending mutation. Each builder
 * returns a fresh value, so a test can change its own without touching another's.
 */
#pragma once
// A small cloud canvas description that passes every rule, and a status
// record around it, for tests to change one field at a time.

#include <string>

#include "cloud/outbox/outbox_records.h"
#include "cloud/outbox/outbox_rules.h"
#include "core/json.h"

namespace pw::testing {

inline constexpr const char* kSampleAccount = "account_0b6f2a4c-1d3e-4f5a-8b7c-9d0e1f2a3b4c";
inline constexpr const char* kSampleCanvas = "5c1e7a2b-3d4f-4a6b-8c9d-0e1f2a3b4c5d";
inline constexpr const char* kSampleProject = "3f2a9c4e-8b1d-4e6f-9a2b-7c5d1e0f4a3b";
inline constexpr const char* kSampleMutation = "7d2e8f1a-4b5c-4d6e-9f0a-1b2c3d4e5f6a";

inline Json sample_item(const std::string& id, const std::string& type = "shape") {
    Json item = {{"id", id},       {"type", type}, {"title", "Box"}, {"createdAt", "2026-01-02T03:04:05.678Z"},
                 {"x", 10},        {"y", 20.5},    {"width", 100},   {"height", 50}};
    // Only the "shape" type gets this member; any other type gets the common fields alone, and a
    // test adds what that type needs.
    if (type == "shape") item["shape"] = "rectangle";
    return item;
}

inline Json sample_description(const std::string& id = kSampleProject) {
    return Json{{"id", id},
                {"name", "Board"},
                {"createdAt", "2026-01-02T03:04:05.678Z"},
                {"updatedAt", "2026-01-02T03:04:05.678Z"},
                {"viewport", {{"x", 0}, {"y", 0}, {"zoom", 1}}},
                {"items", Json::array({sample_item("a")})}};
}

inline DescriptionSnapshot sample_snapshot(const Json& description = sample_description()) {
    // The result is dereferenced unchecked, so the description must pass validation. A test of a
    // refused description calls validate_cloud_description itself.
    return *validate_cloud_description(description);
}

// localVersion 3, acknowledged 2, one pending mutation of version 3.
inline CanvasState sample_state() {
    CanvasState state;
    state.account_id = kSampleAccount;
    state.canvas_id = kSampleCanvas;
    state.local_project_id = kSampleProject;
    state.local_version = 3;
    state.acknowledged_version = 2;
    state.base_revision = "rev-1";
    state.latest = sample_snapshot();
    PendingMutation pending;
    // The pending record repeats the state's account, canvas, version 3, base revision and
    // snapshot. A test that changes one of these on the state alone makes the two disagree, so
    // change both unless that is the point.
    pending.account_id = kSampleAccount;
    pending.canvas_id = kSampleCanvas;
    pending.mutation_id = kSampleMutation;
    pending.local_version = 3;
    pending.base_revision = "rev-1";
    pending.snapshot = state.latest;
    state.pending = pending;
    state.last_acknowledgement = Acknowledgement{"9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d", "rev-1"};
    return state;
}

}  // namespace pw::testing
