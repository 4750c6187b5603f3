// tav_hostids --json / --explain: the explanations of tav_explain, as one
// JSON document or as sentences a support engineer can paste into a reply.
#include "tav_hostids_report.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tav.h"
#include "tav_explain.h"

namespace {

// none means neither --json nor --explain was given, which parse_options refuses.
enum class report_mode { none, json, explain };

struct report_options {
    report_mode mode = report_mode::none;
    const char *sysfs_root = nullptr;
    // Set by parse_options to the argv index just past the options and past a "--" that ends them.
    int first_kind = 1;  // index of the first kind argument
};

// Deleters that let unique_ptr close a context and free an explanation on every return path.
struct context_close {
    void operator()(tav_handle *h) const { tav_close(h); }
};
using context = std::unique_ptr<tav_handle, context_close>;

struct explanation_free {
    void operator()(tav_explanation *e) const { tav_explanation_free(e); }
};
using explanation_ptr = std::unique_ptr<tav_explanation, explanation_free>;

// One kind asked for: its explanation, or null when gathering it failed.
struct kind_report {
    // Filled by parse_kind before any context exists.
    int kind = 0;
    explanation_ptr explanation;
    // Read right after tav_explain for this kind; the JSON fallback object and print_kind show it
    // when the explanation is null.
    int status = 0;  // the context's status after the attempt
};

// Whether `s` begins with `prefix`.
bool starts_with(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// Reads the options before the kinds; false (with a message) on a usage error.
bool parse_options(int argc, char **argv, report_options *o) {
    int i = 1;
    // Options end at the first argument not starting with "--", so "--json ether --explain" treats
    // "--explain" as a kind, which parse_kind then refuses.
    for (; i < argc && starts_with(argv[i], "--"); ++i) {
        const char *a = argv[i];
        report_mode mode = report_mode::none;
        // A bare "--" is consumed and ends the options, so the arguments after it are all taken as
        // kinds.
        if (std::strcmp(a, "--") == 0) {
            ++i;
            break;
        } else if (std::strcmp(a, "--json") == 0) {
            mode = report_mode::json;
        } else if (std::strcmp(a, "--explain") == 0) {
            mode = report_mode::explain;
        } else if (std::strcmp(a, "--sysfs-root") == 0 && i + 1 < argc) {
            o->sysfs_root = argv[++i];
        } else if (starts_with(a, "--sysfs-root=")) {
            o->sysfs_root = a + std::strlen("--sysfs-root=");
        } else {
            std::fprintf(stderr, "tav_hostids: unknown option '%s' (see --help)\n", a);
            return false;
        }
        // Repeating the same mode is accepted; only a mix of --json and --explain is refused.
        if (mode != report_mode::none) {
            if (o->mode != report_mode::none && o->mode != mode) {
                std::fprintf(stderr, "tav_hostids: --json and --explain exclude each other\n");
                return false;
            }
            o->mode = mode;
        }
    }
    o->first_kind = i;
    // Also refuses "--sysfs-root DIR" with no mode, and options with no kind after them, e.g.
    // "--json --".
    if (o->mode == report_mode::none || i >= argc) {
        std::fprintf(stderr, "tav_hostids: --json or --explain and at least one KIND are needed (see --help)\n");
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// JSON

// Prints the document: {"kinds": [one object per kind]}. The objects come
// from the library, whole; a kind whose gathering failed gets an object of
// numbers only.
void print_json(const std::vector<kind_report> &reports) {
    // The whole document is built in one string and written once at the end.
    std::string out = "{\"kinds\":[";
    for (size_t i = 0; i < reports.size(); ++i) {
        if (i) out += ',';
        if (reports[i].explanation) {
            // The library's object is spliced in as it is.
            out += reports[i].explanation->json;
        } else {
            // The fallback object has the same keys, with name null and failed true; e.g. kind 3
            // with status -5 gives "number":3,"status":-5.
            out += "{\"name\":null,\"number\":" + std::to_string(reports[i].kind) +
                   ",\"status\":" + std::to_string(reports[i].status) +
                   ",\"found\":false,\"failed\":true,\"identifiers\":[],\"skipped\":[]}";
        }
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

// ---------------------------------------------------------------------------
// Sentences

// Bytes for a terminal and an e-mail: printable ASCII as it is, a backslash
// doubled (and a double quote escaped inside quotes), every other byte as
// \xNN, so that no name can forge lines or control the terminal.
std::string shown(const char *s, bool quoted) {
    // E.g. quoted, the bytes eth"0 and a newline become "eth\"0\x0a" with the outer quotes;
    // unquoted, the double quote stays as it is.
    std::string out = quoted ? "\"" : "";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p) {
        // Doubling the backslash keeps a name holding the four characters \x01 (shown \\x01) apart
        // from a name holding the byte 0x01 (shown \x01).
        if (*p == '\\' || (quoted && *p == '"')) {
            out += '\\';
            out += static_cast<char>(*p);
        } else if (*p >= 0x20 && *p < 0x7f) {
            out += static_cast<char>(*p);
        } else {
            // Room for the backslash, the x, two hex digits and the terminator.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", *p);
            out += hex;
        }
    }
    if (quoted) out += '"';
    return out;
}

// "aa:bb:cc:dd:ee:ff", the form `ip link` shows.
std::string colon_address(const unsigned char *a) {
    char text[3 * TAV_HWADDR_SIZE];
    // Reads exactly six bytes and gives 17 characters; the VM-vendor sentence keeps the first 8 of
    // them, the three-byte prefix.
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    return text;
}

// What a library status code means, in words.
const char *status_text(int code) {
    // Any code not listed here gives "unknown status".
    switch (code) {
        case TAV_ERR_NETWORK: return "no connection to the network service";
        case TAV_ERR_WRITE: return "a request could not be sent";
        case TAV_ERR_READ: return "an answer could not be read";
        case TAV_ERR_INTERNAL: return "a further identifier record could not be allocated";
        case TAV_ERR_NO_ETHER: return "no hardware address could be found";
        case TAV_ERR_MALLOC: return "memory ran out";
        case TAV_ERR_SOCKET: return "a socket could not be opened";
        case TAV_ERR_BAD_PARAM: return "a parameter was refused";
        case TAV_ERR_CONNECT_URL: return "the service's address could not be used";
        default: return "unknown status";
    }
}

// Why the scan gave no identifier for an interface, in words.
const char *outcome_sentence(int outcome) {
    // Outcomes not listed, TAV_IF_GAVE_ID among them, give an empty reason.
    switch (outcome) {
        case TAV_IF_NAME_DUMMY: return "skipped, its name contains \"dummy\"";
        case TAV_IF_REQUEST_FAILED: return "skipped, the request for its hardware address failed";
        case TAV_IF_ZERO_ADDRESS: return "skipped, its hardware address is all zero";
        case TAV_IF_NOT_RECORDED: return "not recorded: memory ran out and the scan stopped here";
        default: return "";
    }
}

// The names of the warnings set in `warnings`, joined by ", ".
std::string warning_names(unsigned warnings) {
    std::string out;
    // Walks bits from the lowest, so names come in bit order; e.g. warnings 0x5 names bit 0, then
    // bit 2. Bits from TAV_WARN_COUNT up are ignored.
    for (unsigned i = 0; i < TAV_WARN_COUNT; ++i) {
        if (!(warnings & (1u << i))) continue;
        if (!out.empty()) out += ", ";
        out += tav_warning_name(1u << i);
    }
    return out;
}

// Number of identifiers marked several-wired.
int wired_count(const tav_explanation &e) {
    // Counts over all identifiers of the explanation, not only the one being described.
    int n = 0;
    for (int i = 0; i < e.id_count; ++i)
        if (e.ids[i].warnings & TAV_WARN_SEVERAL_WIRED) ++n;
    return n;
}

// What one warning means for the identifier from interface `ifc`.
std::string warning_sentence(unsigned warning, const tav_explained_interface &ifc, const tav_explanation &e) {
    const std::string name = shown(ifc.name, true);
    switch (warning) {
        case TAV_WARN_LOCALLY_ADMINISTERED:
            return "the address has the locally administered bit (0x02 of its first byte) set: software chose "
                   "it, and may choose another one.";
        case TAV_WARN_VIRTUAL_INTERFACE:
            return "sysfs shows no device behind " + name +
                   ": it is a virtual interface (a bridge, veth, tun, ...), which can disappear or come back "
                   "with another address.";
        case TAV_WARN_REMOVABLE:
            return "the device behind " + name +
                   " sits on USB: when the adapter is unplugged, the identifier is gone.";
        case TAV_WARN_WIRELESS:
            return name + " is a wireless interface: many systems give a wireless adapter a random address.";
        case TAV_WARN_VM_VENDOR: {
            // Without a known vendor name the sentence says "a hypervisor".
            const char *vendor = tav_vm_vendor(ifc.hwaddr);
            return "the prefix " + colon_address(ifc.hwaddr).substr(0, 8) + " belongs to " +
                   (vendor ? vendor : "a hypervisor") +
                   ": the hypervisor chose the address, and a clone of the machine gets a copy of it.";
        }
        case TAV_WARN_SEVERAL_WIRED:
            // The number comes from wired_count, so it counts every several-wired identifier of
            // the kind, this one included.
            return std::to_string(wired_count(e)) +
                   " wired interfaces have burned-in addresses: which one comes first follows the interface "
                   "indexes, and their order can change between boots or when an adapter is added.";
        // An unknown bit gives an empty sentence.
        default:
            return "";
    }
}

// Prints the interfaces the scan looked at.
void print_interfaces(const tav_explanation &e) {
    // Hardware-address kinds list every scanned interface, including those that gave no
    // identifier.
    if (e.interface_count == 0) {
        std::printf("  The scan found no interface to look at.\n");
        return;
    }
    std::printf("  The scan looked at %d interface%s, in index order:\n", e.interface_count,
                e.interface_count == 1 ? "" : "s");
    for (int i = 0; i < e.interface_count; ++i) {
        const tav_explained_interface &ifc = e.interfaces[i];
        std::string place = shown(ifc.name, true) + " (index " + std::to_string(ifc.index);
        if (ifc.has_hwaddr) place += ", " + colon_address(ifc.hwaddr);
        place += ")";
        // Any interface without an identifier index is reported with the reason for its outcome
        // instead of an identifier.
        if (ifc.outcome != TAV_IF_GAVE_ID || ifc.identifier < 0) {
            std::string why = outcome_sentence(ifc.outcome);
            // Only a failed request carries a system error number, shown through strerror.
            if (ifc.outcome == TAV_IF_REQUEST_FAILED) why += " (" + std::string(std::strerror(ifc.error)) + ")";
            std::printf("  - %s: %s.\n", place.c_str(), why.c_str());
            continue;
        }
        // identifier is a zero-based index into ids; it is printed one-based.
        const tav_explained_id &id = e.ids[ifc.identifier];
        std::printf("  - %s: identifier %d, %s", place.c_str(), ifc.identifier + 1, shown(id.text, false).c_str());
        if (id.warnings) std::printf("; warnings: %s", warning_names(id.warnings).c_str());
        if (!ifc.in_sysfs) std::printf("; sysfs has no entry for it");
        std::printf(".\n");
    }
}

// Prints the identifiers of a kind other than hardware addresses.
void print_identifiers(const tav_explanation &e) {
    // A kind with nothing found prints "invalid", the word the list mode prints.
    if (!e.found) {
        std::printf("  Nothing was found: the identifier is \"invalid\".\n");
        return;
    }
    for (int i = 0; i < e.id_count; ++i) {
        const char *text = e.ids[i].text;
        // An identifier with an empty text prints "(no text form)" rather than nothing.
        std::printf("  Identifier %d: %s.\n", i + 1, text[0] ? shown(text, false).c_str() : "(no text form)");
    }
}

// Prints the library status when there is one.
void print_status(const tav_explanation &e) {
    // Status 0 prints nothing; status_changed tells whether this kind's gathering set the status
    // or it was already set before.
    if (e.status == 0) return;
    std::printf("  %s %d (%s; system error %d).\n",
                e.status_changed ? "This gathering set the library status to" : "The library status is still",
                e.status, status_text(e.status), e.syserr);
}

// Prints one kind's explanation.
void print_kind(const kind_report &r) {
    const tav_explanation *e = r.explanation.get();
    // A null explanation shows the kind and the status read right after the failed tav_explain.
    if (!e) {
        std::printf("Kind %d: the library could not gather it (status %d, %s).\n\n", r.kind, r.status,
                    status_text(r.status));
        return;
    }
    // A kind the library has no name for shows only its number.
    if (e->kind_name) {
        std::printf("%s (kind %d). Source: %s.\n", shown(e->kind_name, false).c_str(), e->kind, e->source);
    } else {
        std::printf("Kind %d. Source: %s.\n", e->kind, e->source);
    }
    // Hardware addresses are explained interface by interface; other kinds only list their
    // identifiers.
    if (e->kind == HOSTKIND_ETHER) {
        print_interfaces(*e);
        if (!e->found) std::printf("  No interface gave a hardware address: the identifier is \"invalid\".\n");
    } else {
        print_identifiers(*e);
    }
    print_status(*e);
    std::printf("\n");
}

// An explanation of `kind` from this run, or a new one on a fresh context
// as get_hostid makes it.
const tav_explanation *explanation_for(int kind, const std::vector<kind_report> &reports, explanation_ptr *own,
                                       const char *sysfs_root) {
    // Reuses an explanation already gathered for this kind; a kind whose gathering failed is not
    // reused, and a fresh context is tried instead.
    for (const auto &r : reports)
        if (r.kind == kind && r.explanation) return r.explanation.get();
    // A fresh context keeps a new gathering apart from the caller's context and its status; it is
    // closed on return while the explanation stays owned by *own.
    context h(tav_init(".", ".", ""));
    // A context that cannot be made, or that starts with a nonzero status, gives null.
    if (!h || tav_stat(h.get()) != 0) return nullptr;
    own->reset(tav_explain(h.get(), kind, sysfs_root));
    return own->get();
}

// Ends the sentences with the identifier get_hostid would use: the first
// hardware address, else the user name.
void print_get_hostid_choice(const std::vector<kind_report> &reports, const char *sysfs_root) {
    // Hold any fresh explanations until the sentences are printed.
    explanation_ptr own_ether, own_user;
    const tav_explanation *ether = explanation_for(HOSTKIND_ETHER, reports, &own_ether, sysfs_root);
    // Both found and a nonzero id_count are needed before ids[0] is read.
    if (ether && ether->found && ether->id_count > 0) {
        const tav_explained_id &id = ether->ids[0];
        // An identifier not tied to an interface is reported by its text only, with no warnings.
        if (id.interface < 0) {
            std::printf("get_hostid would use %s.\n", shown(id.text, false).c_str());
            return;
        }
        // id.interface indexes interfaces and gives the name and index for the sentence.
        const tav_explained_interface &ifc = ether->interfaces[id.interface];
        std::printf("get_hostid would use %s, the hardware address of %s (index %d).\n",
                    shown(id.text, false).c_str(), shown(ifc.name, true).c_str(), ifc.index);
        if (id.warnings == 0) {
            // With no warning, the sentence depends on whether sysfs had an entry for the
            // interface at all.
            if (ifc.in_sysfs) {
                std::printf("No warning applies to it: a wired interface with a burned-in address is the most "
                            "stable source of a HostID.\n");
            } else {
                std::printf("sysfs has no entry for %s, so whether it is virtual, removable or wireless could "
                            "not be checked.\n",
                            shown(ifc.name, true).c_str());
            }
            return;
        }
        std::printf("Warnings for it:\n");
        // Each set warning gets its name and sentence, in bit order.
        for (unsigned i = 0; i < TAV_WARN_COUNT; ++i) {
            const unsigned w = 1u << i;
            if (id.warnings & w)
                std::printf("- %s: %s\n", tav_warning_name(w), warning_sentence(w, ifc, *ether).c_str());
        }
        return;
    }
    // The user name is consulted only when no hardware address was found, and it too is reused
    // from this run when available.
    const tav_explanation *user = explanation_for(HOSTKIND_USER, reports, &own_user, sysfs_root);
    if (user && user->found && user->id_count > 0) {
        std::printf("No interface gave a hardware address, so get_hostid would use %s, the login name of the "
                    "user who runs it: it changes with that user.\n",
                    shown(user->ids[0].text, false).c_str());
        return;
    }
    // Reached when neither kind gave an identifier or their explanations could not be gathered.
    std::printf("get_hostid would find no HostID.\n");
}

}  // namespace

bool report_requested(int argc, char **argv) {
    // Only argv[1] decides, and any argument beginning with "--sysfs-root" counts, so
    // "--sysfs-rootX" enters report mode and is then refused by parse_options as unknown.
    if (argc < 2) return false;
    const char *a = argv[1];
    return std::strcmp(a, "--json") == 0 || std::strcmp(a, "--explain") == 0 || starts_with(a, "--sysfs-root");
}

int report_main(int argc, char **argv, kind_parser parse_kind) {
    report_options o;
    if (!parse_options(argc, argv, &o)) return 2;
    // parse_options guarantees at least one kind, so reports is not empty; report i pairs with
    // argv[first_kind + i].
    std::vector<kind_report> reports(static_cast<size_t>(argc - o.first_kind));
    for (int i = o.first_kind; i < argc; ++i) {
        // All kinds are parsed before a context is made, so a bad kind exits 2 without calling the
        // library.
        if (!parse_kind(argv[i], &reports[static_cast<size_t>(i - o.first_kind)].kind)) {
            std::fprintf(stderr, "tav_hostids: unknown kind '%s' (see --help)\n", argv[i]);
            return 2;
        }
    }

    context h(tav_init(".", ".", ""));
    if (!h) {
        // tav_stat(nullptr) returns TAV_ERR_NO_HANDLE.
        std::fprintf(stderr, "tav_hostids: status %d\n", tav_stat(nullptr));
        return 1;
    }
    bool found = false;
    // A context with a nonzero status from the start explains nothing and prints no report.
    if (tav_stat(h.get()) == 0) {
        for (auto &r : reports) {
            // All kinds share one context; r.status captures its status right after each kind.
            r.explanation.reset(tav_explain(h.get(), r.kind, o.sysfs_root));
            r.status = tav_stat(h.get());
            // found here is the library's found flag for the kind, not a text compare against
            // "invalid" as in the list mode.
            if (r.explanation && r.explanation->found) found = true;
        }
        // Everything is gathered before anything is printed, so the closing choice of --explain
        // can reuse these explanations.
        if (o.mode == report_mode::json) {
            print_json(reports);
        } else {
            for (const auto &r : reports) print_kind(r);
            print_get_hostid_choice(reports, o.sysfs_root);
        }
    }
    // The context's final status goes to stderr in both modes; the context is closed when h goes
    // out of scope.
    const int stat = tav_stat(h.get());
    if (stat != 0) std::fprintf(stderr, "tav_hostids: status %d\n", stat);
    return found ? 0 : 1;
}

void report_usage(FILE *out) {
    // Begins with a blank line because it is appended to the list mode's usage text.
    std::fprintf(out,
                 "\n"
                 "       tav_hostids --json [--sysfs-root DIR] KIND...\n"
                 "       tav_hostids --explain [--sysfs-root DIR] KIND...\n"
                 "--json prints one JSON document with, for each KIND, its name and number,\n"
                 "where its identifiers come from, the library status, and its identifiers in\n"
                 "order; for hardware addresses each with its interface, index and stability\n"
                 "warnings, and the interfaces the scan skipped, with the reason.\n"
                 "--explain says the same in sentences and ends with the identifier get_hostid\n"
                 "would use and the warnings that apply to it.\n"
                 "--sysfs-root DIR reads the interfaces' facts from DIR instead of /sys.\n");
}
