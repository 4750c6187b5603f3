// The JSON text of an explanation.
#include <cstdio>

#include "tav_explain_internal.h"
#include "tav_json.h"

namespace {

// "aa:bb:cc:dd:ee:ff", the form `ip link` shows.
std::string colon_address(const unsigned char *a) {
    char text[3 * TAV_HWADDR_SIZE];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// The names of the warning bits, as an array.
void write_warnings(tav::json_writer &w, unsigned warnings) {
    w.begin_array();
    for (unsigned i = 0; i < TAV_WARN_COUNT; ++i)
        if (warnings & (1u << i)) w.string(tav_warning_name(1u << i));
    w.end_array();
}

// The members that place an identifier or a skipped interface.
void write_interface(tav::json_writer &w, const tav_explained_interface &ifc) {
    w.key("interface").string(ifc.name);
    w.key("index").number(ifc.index);
    w.key("address");
    if (ifc.has_hwaddr) {
        w.string(colon_address(ifc.hwaddr));
    } else {
        w.null();
    }
    w.key("sysfs").boolean(ifc.in_sysfs != 0);
}

// One identifier: its text, and for a hardware address where it came from.
void write_identifier(tav::json_writer &w, const tav_explanation &e, const tav_explained_id &id) {
    w.begin_object();
    w.key("text").string(id.text);
    if (id.interface >= 0 && id.interface < e.interface_count) {
        write_interface(w, e.interfaces[id.interface]);
        w.key("warnings");
        write_warnings(w, id.warnings);
    }
    w.end_object();
}

// One interface that gave no identifier, with the reason.
void write_skipped(tav::json_writer &w, const tav_explained_interface &ifc) {
    w.begin_object();
    write_interface(w, ifc);
    w.key("reason").string(tav_outcome_name(ifc.outcome));
    if (ifc.outcome == TAV_IF_REQUEST_FAILED) w.key("error").number(ifc.error);
    w.end_object();
}

}  // namespace

namespace tav {

std::string explanation_json(const tav_explanation &e) {
    json_writer w;
    w.begin_object();
    w.key("name");
    if (e.kind_name) {
        w.string(e.kind_name);
    } else {
        w.null();
    }
    w.key("number").number(e.kind);
    w.key("source").string(e.source);
    w.key("status").number(e.status);
    w.key("syserr").number(e.syserr);
    w.key("status_changed").boolean(e.status_changed != 0);
    w.key("found").boolean(e.found != 0);
    w.key("identifiers").begin_array();
    for (int i = 0; i < e.id_count; ++i) write_identifier(w, e, e.ids[i]);
    w.end_array();
    w.key("skipped").begin_array();
    for (int i = 0; i < e.interface_count; ++i)
        if (e.interfaces[i].outcome != TAV_IF_GAVE_ID) write_skipped(w, e.interfaces[i]);
    w.end_array();
    w.end_object();
    return w.text();
}

}  // namespace tav
