// Explanations of host identifiers: one gathering of a kind, with the
// hardware-address scan watched step by step, turned into a description.
//
// The identifiers are the records of that one gathering written by
// _tav_asc_hostid, exactly as tav_all_hostids writes them; the scan reports
// to an observer on the context what it made of each interface, and the
// n-th interface that gave an identifier gave the n-th record.
#include "tav_explain.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tav_explain_internal.h"
#include "tav_netif.h"

namespace {

constexpr char kDefaultSysfsRoot[] = "/sys";

struct kind_info {
    int kind;
    const char *name;
    const char *source;
};

// The kinds with a name, as tav_hostids names them. A kind without a source
// here is gathered only through a vendor-defined kind of its number.
const kind_info kKinds[] = {
    {HOSTKIND_HOSTID32, "hostid32",
     "the system's host id (gethostid: /etc/hostid, else derived from the host name's IPv4 address)"},
    {HOSTKIND_STRING, "string", "nothing: this kind is always empty"},
    {HOSTKIND_ETHER, "ether",
     "the hardware addresses of the network interfaces in interface-index order, skipping names that "
     "contain \"dummy\" and all-zero addresses"},
    {HOSTKIND_USER, "user", "the user database: the real user's login name, normalised"},
    {HOSTKIND_HOST, "host", "the host name (gethostname)"},
    {HOSTKIND_IP, "ip", "the IPv4 addresses of the network interfaces outside 127.0.0.0/8, in the system's order"},
    {HOSTKIND_INVALID, "invalid", nullptr},
    {HOSTKIND_SN, "sn", "nothing: this kind is always empty"},
    {HOSTKIND_DISKSN, "disksn", nullptr},
    {HOSTKIND_GC, "gc", "the Google Cloud instance-metadata service"},
    {HOSTKIND_ISV, "isv", "the vendor data of the library context"},
    {HOSTKIND_IPV6, "ipv6", "the resolver: the IPv6 addresses the host name resolves to"},
};

// The named kind of that number, or null.
const kind_info *known_kind(int kind) {
    for (const auto &k : kKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

// The vendor-defined kind that gathering `kind` would use, or null.
const isv_def_hostid_type *vendor_kind(TAV_HANDLE handle, int kind) {
    for (const isv_def_hostid_type *d = handle->isv_def_hostid_types; d; d = d->next)
        if (d->type == kind) return d;
    return nullptr;
}

// One interface as the scan judged it.
struct interface_seen {
    int index = 0;
    std::string name;
    unsigned char hwaddr[TAV_HWADDR_SIZE] = {};
    bool has_hwaddr = false;
    int outcome = 0;
    int error = 0;
};

// Collects the scan's judgements. It runs inside the scan, so it throws
// nothing: a failed allocation is remembered instead.
struct ether_watch : tav_ether_observer {
    std::vector<interface_seen> seen;
    bool out_of_memory = false;

    ether_watch() : tav_ether_observer{&on_judged} {}

    static void on_judged(tav_ether_observer *self, int index, const char *name, const unsigned char *hwaddr,
                          int outcome, int error) noexcept {
        auto *watch = static_cast<ether_watch *>(self);
        try {
            interface_seen s;
            s.index = index;
            s.name = name ? name : "";
            s.has_hwaddr = hwaddr != nullptr;
            for (int i = 0; hwaddr && i < TAV_HWADDR_SIZE; ++i) s.hwaddr[i] = hwaddr[i];
            s.outcome = outcome;
            s.error = error;
            watch->seen.push_back(std::move(s));
        } catch (const std::bad_alloc &) {
            watch->out_of_memory = true;
        }
    }
};

// Puts an observer on the context for one scope.
class observing {
public:
    observing(TAV_HANDLE handle, tav_ether_observer *observer) : handle_(handle), saved_(handle->ether_observer) {
        handle_->ether_observer = observer;
    }
    ~observing() { handle_->ether_observer = saved_; }
    observing(const observing &) = delete;
    observing &operator=(const observing &) = delete;

private:
    TAV_HANDLE handle_;
    tav_ether_observer *saved_;
};

struct list_free {
    void operator()(hostid_entry *list) const { _tav_freehostid(list); }
};
using hostid_list = std::unique_ptr<hostid_entry, list_free>;

// An explanation with the storage its pointers point into; released whole.
struct explanation_store : tav_explanation {
    std::string kind_name_text;
    std::string source_text;
    std::vector<std::string> texts;
    std::vector<interface_seen> seen;
    std::vector<tav_explained_id> id_views;
    std::vector<tav_explained_interface> interface_views;
    std::string json_text;

    explanation_store() : tav_explanation() {}
};

// Sets the kind's name and source.
void describe_kind(explanation_store &x, TAV_HANDLE handle, int kind) {
    x.kind = kind;
    const kind_info *known = known_kind(kind);
    const isv_def_hostid_type *vendor = vendor_kind(handle, kind);
    if (known) {
        x.kind_name_text = known->name;
    } else if (vendor) {
        x.kind_name_text.assign(vendor->keyword, strnlen(vendor->keyword, TAV_ISV_KEYWORD_SIZE));
    }
    if (known || vendor) x.kind_name = x.kind_name_text.c_str();
    if (known && known->source) {
        x.source_text = known->source;
    } else if (vendor) {
        x.source_text = "the application's vendor-defined kind \"";
        x.source_text.append(vendor->keyword, strnlen(vendor->keyword, TAV_ISV_KEYWORD_SIZE));
        x.source_text += "\"";
    } else {
        x.source_text = "nothing: no vendor-defined kind has this number";
    }
    x.source = x.source_text.c_str();
}

// The texts of every record, as tav_all_hostids writes them.
std::vector<std::string> texts_of(const hostid_entry *list) {
    std::vector<std::string> texts;
    for (const hostid_entry *e = list; e; e = e->next) {
        char buffer[TAV_HOSTID_TEXT_SIZE];
        _tav_asc_hostid(e, buffer);
        texts.emplace_back(buffer);
    }
    return texts;
}

// Fills the views of the identifiers and interfaces, with the facts and
// warnings of the interfaces that gave identifiers.
void link_views(explanation_store &x, const std::string &sysfs_root) {
    x.id_views.assign(x.texts.size(), tav_explained_id{nullptr, -1, 0});
    for (size_t i = 0; i < x.texts.size(); ++i) x.id_views[i].text = x.texts[i].c_str();

    std::vector<tav::ether_source> sources;
    std::vector<size_t> source_ids;
    x.interface_views.resize(x.seen.size());
    for (size_t i = 0; i < x.seen.size(); ++i) {
        const interface_seen &s = x.seen[i];
        tav_explained_interface &v = x.interface_views[i];
        v.index = s.index;
        v.name = s.name.c_str();
        for (int b = 0; b < TAV_HWADDR_SIZE; ++b) v.hwaddr[b] = s.hwaddr[b];
        v.has_hwaddr = s.has_hwaddr;
        v.outcome = s.outcome;
        v.error = s.error;
        v.identifier = -1;
        const tav::netif_facts facts = tav::netif_facts_of(sysfs_root, s.name);
        v.in_sysfs = facts.in_sysfs;
        if (s.outcome != TAV_IF_GAVE_ID || !x.found || sources.size() >= x.id_views.size()) continue;
        v.identifier = static_cast<int>(sources.size());
        x.id_views[sources.size()].interface = static_cast<int>(i);
        source_ids.push_back(sources.size());
        sources.push_back(tav::ether_source{s.hwaddr, facts});
    }
    const std::vector<unsigned> warnings = tav::ether_warnings(sources);
    for (size_t k = 0; k < warnings.size(); ++k) x.id_views[source_ids[k]].warnings = warnings[k];

    x.id_count = static_cast<int>(x.id_views.size());
    x.ids = x.id_views.data();
    x.interface_count = static_cast<int>(x.interface_views.size());
    x.interfaces = x.interface_views.data();
}

// Gathers and explains; may throw std::bad_alloc. Null when the gathering
// failed.
std::unique_ptr<explanation_store> explain(TAV_HANDLE handle, int kind, const char *sysfs_root) {
    auto x = std::make_unique<explanation_store>();
    describe_kind(*x, handle, kind);

    const int stat_before = handle->stat;
    const int syserr_before = handle->syserr;
    ether_watch watch;
    hostid_entry *raw = nullptr;
    int gathered;
    {
        observing o(handle, kind == HOSTKIND_ETHER ? &watch : nullptr);
        gathered = _tav_gethostid(handle, &raw, kind);
    }
    hostid_list list(raw);
    if (gathered != 0 || !list) return nullptr;
    if (watch.out_of_memory) throw std::bad_alloc();

    x->status = handle->stat;
    x->syserr = handle->syserr;
    x->status_changed = x->status != stat_before || x->syserr != syserr_before;
    x->found = list->kind != HOSTKIND_INVALID;
    x->texts = texts_of(list.get());
    x->seen = std::move(watch.seen);
    link_views(*x, sysfs_root ? sysfs_root : kDefaultSysfsRoot);
    x->json_text = tav::explanation_json(*x);
    x->json = x->json_text.c_str();
    return x;
}

}  // namespace

tav_explanation *tav_explain(TAV_HANDLE handle, int kind, const char *sysfs_root) {
    if (!handle) return nullptr;
    try {
        return explain(handle, kind, sysfs_root).release();
    } catch (const std::bad_alloc &) {
        _tav_set_status(handle, TAV_ERR_MALLOC, ENOMEM);
        return nullptr;
    }
}

void tav_explanation_free(tav_explanation *explanation) {
    delete static_cast<explanation_store *>(explanation);
}
