// Gathering of host identifiers by kind, and the public calls built on it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tav_internal.h"

namespace {

hostid_entry *new_entry(TAV_HANDLE handle) {
    return static_cast<hostid_entry *>(_tav_malloc(handle, static_cast<int>(sizeof(hostid_entry))));
}

// A vendor value is accepted when it has at most 64 characters, each printable
// and not white space in the POSIX locale (codes 33 to 126).
bool acceptable_value(const char *value) {
    const size_t len = strnlen(value, TAV_ISV_VALUE_SIZE);
    if (len > TAV_TEXT_CHARS) return false;
    for (size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 33 || c > 126) return false;
    }
    return true;
}

void fill_vendor_entry(hostid_entry *e, isv_def_hostid_type *def, const char *value) {
    e->kind = def->type;
    e->subtype = def->subtype;
    e->isv_def = def;
    _tav_strncpy(e->value.text, value, TAV_TEXT_CHARS);
}

// Gathers a kind that the library does not know itself through the first
// vendor-defined kind of that number; nothing found leaves the record invalid.
void gather_vendor_defined(TAV_HANDLE handle, hostid_entry *first, int kind) {
    first->kind = HOSTKIND_INVALID;
    isv_def_hostid_type *def = handle->isv_def_hostid_types;
    while (def && def->type != kind) def = def->next;
    if (!def || !def->first_value) return;

    alignas(std::max_align_t) unsigned char work[TAV_ISV_WORK_SIZE];
    char value[TAV_ISV_VALUE_SIZE];
    std::memset(work, 0, sizeof work);
    std::memset(value, 0, sizeof value);

    if (def->first_value(value, work) != 0) return;
    if (!acceptable_value(value)) return;
    fill_vendor_entry(first, def, value);
    if (!def->next_value) return;

    hostid_entry *last = first;
    while (def->next_value(value, work) == 0) {
        // Every value the routine hands over costs a record, before its test:
        // running out of memory ends the gathering even on a value that
        // would have been skipped.
        hostid_entry *e = new_entry(handle);
        if (!e) {
            _tav_set_status(handle, TAV_ERR_INTERNAL, 0);
            return;
        }
        if (!acceptable_value(value)) {
            _tav_free(e);
            continue;
        }
        fill_vendor_entry(e, def, value);
        last->next = e;
        last = e;
    }
}

}  // namespace

int _tav_gethostid(TAV_HANDLE handle, hostid_entry **list_out, int kind) {
    if (!list_out) return -1;
    *list_out = nullptr;
    // Without a context there is nowhere to record a status: refuse.
    if (!handle) return -1;
    hostid_entry *e = new_entry(handle);
    if (!e) return -1;
    *list_out = e;

    switch (kind) {
        case HOSTKIND_HOSTID32:
            e->kind = kind;
            e->value.number = static_cast<uint32_t>(gethostid());
            break;
        case HOSTKIND_STRING:
        case HOSTKIND_SN:
            e->kind = kind;
            break;
        case HOSTKIND_ETHER:
            e->kind = HOSTKIND_ETHER;
            get_linux_ether_addr(handle, e);
            break;
        case HOSTKIND_USER:
            e->kind = kind;
            if (handle->username[0] != '\0') {
                _tav_strncpy(e->value.text, handle->username, TAV_TEXT_CHARS);
            } else {
                _tav_getusername(e->value.text, TAV_TEXT_CHARS + 1);
            }
            break;
        case HOSTKIND_HOST:
            e->kind = kind;
            if (handle->hostname[0] != '\0') {
                _tav_strncpy(e->value.text, handle->hostname, TAV_TEXT_CHARS);
            } else {
                _tav_gethostname(e->value.text, TAV_TEXT_CHARS);
            }
            break;
        case HOSTKIND_IP:
            _tav_gather_ip(handle, e);
            break;
        case HOSTKIND_IPV6:
            _tav_gather_ipv6(handle, e);
            break;
        case HOSTKIND_GC:
            e->kind = kind;
            _tav_get_google_cloud_id(handle, e->value.text);
            e->value.text[TAV_TEXT_CHARS] = '\0';
            if (e->value.text[0] == '\0') e->kind = HOSTKIND_INVALID;
            break;
        case HOSTKIND_ISV:
            e->kind = kind;
            _tav_strncpy(e->value.text, handle->isv_data, TAV_TEXT_CHARS);
            break;
        default:
            gather_vendor_defined(handle, e, kind);
            break;
    }
    return 0;
}

void _tav_freehostid(hostid_entry *list) { _tav_list_free(list); }

const char *tav_hostid(TAV_HANDLE handle, int kind, char *buffer) {
    static const char invalid[] = "invalid";
    if (!buffer) return nullptr;
    buffer[0] = '\0';
    hostid_entry *list = nullptr;
    if (_tav_gethostid(handle, &list, kind) != 0 || !list) return nullptr;
    const char *result;
    if (list->kind == HOSTKIND_INVALID) {
        _tav_strncpy(buffer, invalid, static_cast<int>(sizeof invalid) - 1);
        result = invalid;
    } else {
        result = _tav_asc_hostid(list, buffer);
    }
    _tav_freehostid(list);
    return result;
}

char **tav_all_hostids(TAV_HANDLE handle, int kind) {
    hostid_entry *list = nullptr;
    if (_tav_gethostid(handle, &list, kind) != 0 || !list) return nullptr;
    int count = 0;
    for (const hostid_entry *e = list; e; e = e->next) ++count;
    char **array = static_cast<char **>(_tav_malloc(handle, static_cast<int>((count + 1) * sizeof(char *))));
    if (array) {
        int i = 0;
        for (const hostid_entry *e = list; e; e = e->next, ++i) {
            char *text = static_cast<char *>(_tav_malloc(handle, TAV_HOSTID_TEXT_SIZE));
            if (!text) break;  // the array stays null-terminated (zero-filled)
            _tav_asc_hostid(e, text);
            array[i] = text;
        }
    }
    _tav_freehostid(list);
    return array;
}

void tav_all_hostids_free(char **array) {
    if (!array) return;
    for (char **p = array; *p; ++p) _tav_free(*p);
    _tav_free(array);
}
