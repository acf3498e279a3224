/*
 * Reads, stores and removes credentials through libsecret's blocking calls, each held to a time
 * limit. The three public methods go through within, which runs read_entry, store_entry or
 * remove_entry on the calling thread, while a watchdog thread in run_with_deadline cancels the
 * GCancellable if time runs out. Each operation connects first and finds its item by the
 * attributes from attributes_of, so all three must build them the same way. GLib objects are held
 * in unique_ptrs with matching release functions, and errors in an ErrorSlot, so early returns
 * through TRY release them.
 */
#include "cloud/secret_service_store.h"

#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <libsecret/secret.h>

namespace pw {
namespace {

// The schema is static because the pointer handed out must outlive the call. The entry with a null
// name ends the attribute list.
const SecretSchema* credential_schema() {
    static const SecretSchema schema = {
        "com.plumweft.cloud.v1",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// Frees the list nodes and drops the reference held on each item. An empty GList is a null
// pointer, for which unique_ptr does not run this.
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};

using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Owns the GError a GLib call may leave behind. GLib expects the error to be null when a call
// begins, so each call gets a slot of its own; copying is deleted because two owners would free
// the same error.
class ErrorSlot {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    ~ErrorSlot() {
        if (error_ != nullptr) g_error_free(error_);
    }
    GError** out() { return &error_; }
    bool failed() const { return error_ != nullptr; }
    std::string text(std::string_view what) const {
        // A call can come back empty without setting an error; connect would then report "secret
        // service connect: no answer".
        return "secret service " + std::string(what) + ": " + (error_ != nullptr ? error_->message : "no answer");
    }

private:
    GError* error_ = nullptr;
};

AttributesPtr attributes_of(const CredentialEntryName& entry) {
    // The table frees its keys and values with g_free, so both must be g_strdup copies and not
    // pointers into the entry.
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(entry.service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("user"), g_strdup(entry.user.c_str()));
    return table;
}

Result<ServicePtr> connect(GCancellable* cancellable) {
    ErrorSlot error;
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, error.out()));
    if (!service) return fail(error.text("connect"));
    return service;
}

// Items are searched without unlocking, so nothing here can raise a prompt.
Result<ItemList> find_items(SecretService* service, const CredentialEntryName& entry, bool load_secrets,
                            GCancellable* cancellable) {
    ErrorSlot error;
    const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | (load_secrets ? SECRET_SEARCH_LOAD_SECRETS : 0));
    // The temporary attribute table lives until the end of this statement, so it outlasts the
    // blocking search.
    ItemList items(secret_service_search_sync(service, credential_schema(), attributes_of(entry).get(), flags,
                                              cancellable, error.out()));
    // A null list is also what a search without matches gives, so failure is told from the error
    // and not from the pointer.
    if (error.failed()) return fail(error.text("search"));
    return items;
}

// Answers the first unlocked item. A locked one is remembered and passed over: locked then
// unlocked gives the secret, locked alone is a failure, and no items at all is a success with an
// empty optional. Callers can thus tell "not stored" from "could not look".
Result<std::optional<Secret>> read_entry(const CredentialEntryName& entry, GCancellable* cancellable) {
    ServicePtr service = TRY(connect(cancellable));
    ItemList items = TRY(find_items(service.get(), entry, true, cancellable));
    bool locked = false;
    for (GList* node = items.get(); node != nullptr; node = node->next) {
        auto* item = static_cast<SecretItem*>(node->data);
        if (secret_item_get_locked(item)) {
            locked = true;
            continue;
        }
        ValuePtr value(secret_item_get_secret(item));
        if (!value) return fail("secret service read: item without its secret");
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        Secret secret(std::string_view(bytes, length));
        // Our private copy of the item list is the only holder of this value.
        explicit_bzero(const_cast<gchar*>(bytes), length);
        return std::optional<Secret>(std::move(secret));
    }
    if (locked) return fail("secret service read: the entry is locked");
    return std::optional<Secret>{};
}

Result<void> store_entry(const CredentialEntryName& entry, std::string_view secret, GCancellable* cancellable) {
    ServicePtr service = TRY(connect(cancellable));
    // The explicit length matters because a string_view need not end in a zero byte.
    ValuePtr value(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    const std::string label = entry.user + "." + entry.service;
    ErrorSlot error;
    if (!secret_service_store_sync(service.get(), credential_schema(), attributes_of(entry).get(),
                                   SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), cancellable, error.out())) {
        return fail(error.text("store"));
    }
    return {};
}

Result<void> remove_entry(const CredentialEntryName& entry, GCancellable* cancellable) {
    ServicePtr service = TRY(connect(cancellable));
    ErrorSlot error;
    // The return value is ignored on purpose: it is also false when nothing matched, and removing
    // a missing entry counts as success.
    secret_service_clear_sync(service.get(), credential_schema(), attributes_of(entry).get(), cancellable,
                              error.out());
    if (error.failed()) return fail(error.text("remove"));
    // Locked items are skipped by the clear without a word; an entry that is
    // still there has not been removed.
    ItemList left = TRY(find_items(service.get(), entry, false, cancellable));
    if (left) return fail("secret service remove: the entry is locked");
    return {};
}

// Turns a missed deadline into an error. Lateness wins over the outcome, so work that finishes
// after the deadline is still reported as failed, even if it had taken effect.
template <class T>
Result<T> within(std::chrono::milliseconds deadline, const char* what,
                 const std::function<Result<T>(GCancellable*)>& work) {
    std::optional<Result<T>> outcome;
    const bool late = run_with_deadline(deadline, [&](GCancellable* cancellable) { outcome.emplace(work(cancellable)); });
    if (late) return fail(std::string("secret service ") + what + ": no answer in time");
    // The work ran on this thread before run_with_deadline returned, so the outcome is filled in
    // here.
    return std::move(*outcome);
}

}  // namespace

bool run_with_deadline(std::chrono::milliseconds deadline, const std::function<void(GCancellable*)>& work) {
    std::unique_ptr<GCancellable, ObjectUnref> cancellable(g_cancellable_new());
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool late = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate covers work that finishes before this thread starts waiting: the
        // notification is then missed, but done is already true and the wait ends at once.
        if (!finished.wait_for(lock, deadline, [&] { return done; })) {
            late = true;
            g_cancellable_cancel(cancellable.get());
        }
    });
    work(cancellable.get());
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    finished.notify_one();
    // The join must come before the return: the watchdog uses the locals by reference, and late
    // may be read without the mutex only once the thread has ended.
    watchdog.join();
    return late;
}

SecretServiceCredentialStore::SecretServiceCredentialStore(SecretServiceDeadlines deadlines) : deadlines_(deadlines) {}

Result<std::optional<Secret>> SecretServiceCredentialStore::read(const CredentialEntryName& entry) {
    return within<std::optional<Secret>>(deadlines_.read, "read",
                                         [&](GCancellable* c) { return read_entry(entry, c); });
}

Result<void> SecretServiceCredentialStore::store(const CredentialEntryName& entry, std::string_view secret) {
    return within<void>(deadlines_.store, "store", [&](GCancellable* c) { return store_entry(entry, secret, c); });
}

Result<void> SecretServiceCredentialStore::remove(const CredentialEntryName& entry) {
    return within<void>(deadlines_.remove, "remove", [&](GCancellable* c) { return remove_entry(entry, c); });
}

}  // namespace pw
