/*
 * Puts content on the desktop clipboard and reads it back through GTK, reporting results through
 * callbacks. An offer registers its targets with GTK, which later calls on_get with the index of
 * the entry another program wants, and on_clear when the offer ends. Each offer shares a flag with
 * its OfferData, so still_ours can tell whether the latest one stands. Reads and target lists are
 * asynchronous: a heap-allocated Request carries the callback through GTK's C interface and is
 * freed when the answer arrives. The main loop has to run for those answers to come.
 */
#include "host/gtk/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/gtk/gobject_ptr.h"

namespace pw {
namespace {

GtkClipboard* system_clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// What one offer holds; GTK owns it from set_with_data until its clear call.
struct OfferData {
    std::vector<ClipboardOffer> offers;
    std::shared_ptr<bool> standing;  // false once GTK has cleared this offer
};

// `info` is the index into `offers` that offer() registered for the target; one out of range
// leaves the selection unset, which the asker sees as a refusal.
void on_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
    auto* offer = static_cast<OfferData*>(data);
    if (info >= offer->offers.size()) return;
    const ClipboardOffer& o = offer->offers[info];
    if (o.target == kClipboardTextTarget) {
        // One text offer serves several text targets, so GTK converts the UTF-8 bytes to the
        // encoding that was asked for.
        gtk_selection_data_set_text(selection, o.bytes.data(), gint(o.bytes.size()));
        return;
    }
    // Format 8 marks the data as plain bytes, so GTK does no byte swapping.
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(o.bytes.data()), gint(o.bytes.size()));
}

// gtk_clipboard_get_owner is null for data set this way, so this call is the
// only word that another owner took the clipboard.
void on_clear(GtkClipboard*, gpointer data) {
    // Taking ownership here frees the OfferData; the flag outlives it through the backend's own
    // shared pointer.
    std::unique_ptr<OfferData> offer(static_cast<OfferData*>(data));
    *offer->standing = false;
}

template <class Done>
struct Request {
    Done done;
};

class GtkClipboardBackend final : public Clipboard {
public:
    void offer(std::vector<ClipboardOffer> offers, Done done) override {
        GtkTargetList* list = gtk_target_list_new(nullptr, 0);
        // The list index becomes the `info` value on_get receives, so `offers` must keep its order
        // once moved into OfferData.
        for (guint i = 0; i < offers.size(); ++i) {
            if (offers[i].target == kClipboardTextTarget) {
                gtk_target_list_add_text_targets(list, i);
            } else {
                gtk_target_list_add(list, gdk_atom_intern(offers[i].target.c_str(), FALSE), 0, i);
            }
        }
        gint count = 0;
        GtkTargetEntry* entries = gtk_target_table_new_from_list(list, &count);
        gtk_target_list_unref(list);
        auto standing = std::make_shared<bool>(true);
        auto* data = new OfferData{std::move(offers), standing};
        // The previous offer's clear call runs inside this one.
        const gboolean taken = gtk_clipboard_set_with_data(system_clipboard(), entries, guint(count), on_get,
                                                           on_clear, data);
        gtk_target_table_free(entries, count);
        // On failure GTK ignores both callbacks, so on_clear will never free the data and it is
        // deleted here. standing_ still refers to the earlier offer.
        if (!taken) {
            delete data;
            return done(fail(std::string(clipboard_error::kUnknownPrefix) + "Could not place the content on the clipboard"));
        }
        standing_ = standing;
        // A clipboard manager may keep every target once the program exits.
        gtk_clipboard_set_can_store(system_clipboard(), nullptr, 0);
        done({});
    }

    void targets(TargetsDone done) override {
        gtk_clipboard_request_targets(
            system_clipboard(),
            [](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
                // From here the callback object is freed on whichever path the lambda leaves by.
                std::unique_ptr<Request<TargetsDone>> request(static_cast<Request<TargetsDone>*>(data));
                std::vector<std::string> names;
                // The many text atoms are reported once under the common text name; the loop below
                // skips that name so it is not listed twice.
                if (atoms != nullptr && gtk_targets_include_text(atoms, count)) {
                    names.emplace_back(kClipboardTextTarget);
                }
                for (gint i = 0; atoms != nullptr && i < count; ++i) {
                    GCharPtr name(gdk_atom_name(atoms[i]));
                    if (name && name.get() != kClipboardTextTarget) names.emplace_back(name.get());
                }
                request->done(std::move(names));
            },
            new Request<TargetsDone>{std::move(done)});
    }

    void read(std::string target, BytesDone done) override {
        if (target == kClipboardTextTarget) {
            gtk_clipboard_request_text(
                system_clipboard(),
                [](GtkClipboard*, const gchar* text, gpointer data) {
                    std::unique_ptr<Request<BytesDone>> request(static_cast<Request<BytesDone>*>(data));
                    if (text == nullptr) return request->done(fail(std::string(clipboard_error::kNotAvailable)));
                    request->done(std::string(text));
                },
                new Request<BytesDone>{std::move(done)});
            return;
        }
        gtk_clipboard_request_contents(
            system_clipboard(), gdk_atom_intern(target.c_str(), FALSE),
            [](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
                std::unique_ptr<Request<BytesDone>> request(static_cast<Request<BytesDone>*>(data));
                // A negative length means the owner did not supply the target; zero is a valid,
                // empty answer.
                const gint length = selection ? gtk_selection_data_get_length(selection) : -1;
                if (length < 0) return request->done(fail(std::string(clipboard_error::kNotAvailable)));
                const guchar* bytes = gtk_selection_data_get_data(selection);
                request->done(std::string(reinterpret_cast<const char*>(bytes), std::size_t(length)));
            },
            new Request<BytesDone>{std::move(done)});
    }

    // False before the first successful offer, and again once on_clear has run for the latest one.
    bool still_ours() const override { return standing_ && *standing_; }

private:
    std::shared_ptr<bool> standing_;
};

}  // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard() { return std::make_shared<GtkClipboardBackend>(); }

void store_gtk_clipboard() { gtk_clipboard_store(system_clipboard()); }

}  // namespace pw
