#pragma once
// Which host operations each window may call. The table is static: a window
// label and an operation name give allow or refuse before anything runs. The
// program's own commands never pass through here; only host operations
// (names of the form "<service>.<operation>") do.

#include <span>
#include <string>
#include <string_view>

namespace pw {

enum class WindowScope { Both, MainOnly, Nobody };

struct HostOperationRule {
    std::string_view name;
    WindowScope scope;
};

// Every host operation the host knows of, permitted or not. An operation the
// host knows but no window may call is refused; a name outside the catalogue
// is not found.
std::span<const HostOperationRule> host_operation_rules();

enum class PermissionOutcome { Allowed, NotAllowed, NotFound };

PermissionOutcome check_permission(std::string_view window_label, std::string_view operation);

// The page-facing text of a refusal: "Command <name> not allowed by ACL" or
// "Command <name> not found".
std::string permission_refusal_text(PermissionOutcome outcome, std::string_view operation);

// Whether a name belongs to the host's own operations (contains a "."), as
// opposed to the program's commands, whose names are plain snake_case.
bool is_host_operation_name(std::string_view name);

// The opener's scope: only mailto:, tel:, http:// and https:// addresses.
bool opener_url_in_scope(std::string_view url);

}  // namespace pw
