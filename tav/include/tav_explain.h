/* Explanations of host identifiers, for support: where each identifier of a
 * kind comes from, which network interfaces the hardware-address scan passed
 * over and why, and which facts of an interface may make its identifier
 * change (a software-set address, a virtual, removable or wireless
 * interface, a hypervisor's address prefix, several wired interfaces).
 *
 * An explanation is made from one gathering of the kind, the same one that
 * tav_all_hostids makes: its identifiers are the texts tav_all_hostids would
 * return at that moment, in the same order. */
#ifndef TAV_EXPLAIN_H
#define TAV_EXPLAIN_H

#include "tav.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the hardware-address scan made of one interface. */
enum {
    TAV_IF_GAVE_ID = 0,        /* it gave an identifier */
    TAV_IF_NAME_DUMMY = 1,     /* skipped: its name contains "dummy" */
    TAV_IF_REQUEST_FAILED = 2, /* skipped: the hardware-address request failed */
    TAV_IF_ZERO_ADDRESS = 3,   /* skipped: its hardware address is all zero */
    TAV_IF_NOT_RECORDED = 4    /* its record could not be allocated; the scan stopped */
};

/* Stability warnings of a hardware-address identifier, as bits. */
enum {
    TAV_WARN_LOCALLY_ADMINISTERED = 1 << 0, /* bit 0x02 of the first byte: set by software */
    TAV_WARN_VIRTUAL_INTERFACE = 1 << 1,    /* no device behind the interface in sysfs */
    TAV_WARN_REMOVABLE = 1 << 2,            /* its device sits on USB */
    TAV_WARN_WIRELESS = 1 << 3,             /* a wireless interface */
    TAV_WARN_VM_VENDOR = 1 << 4,            /* a prefix registered to a hypervisor vendor */
    TAV_WARN_SEVERAL_WIRED = 1 << 5         /* more than one wired interface with a burned-in address */
};
#define TAV_WARN_COUNT 6

#define TAV_HWADDR_SIZE 6

/* One interface the hardware-address scan looked at. */
typedef struct tav_explained_interface {
    int index;                               /* interface index */
    const char *name;                        /* as the kernel reports it: any bytes but NUL */
    unsigned char hwaddr[TAV_HWADDR_SIZE];   /* the address the request returned */
    int has_hwaddr;                          /* nonzero when hwaddr holds it */
    int outcome;                             /* TAV_IF_* */
    int error;                               /* errno of a failed request, else 0 */
    int identifier;                          /* position in the explanation's ids, or -1 */
    int in_sysfs;                            /* sysfs has an entry for the name (facts known) */
} tav_explained_interface;

/* One identifier of the kind. */
typedef struct tav_explained_id {
    const char *text;   /* its text, as tav_all_hostids writes it */
    int interface;      /* position in the explanation's interfaces, or -1 for other kinds */
    unsigned warnings;  /* TAV_WARN_* bits */
} tav_explained_id;

/* The explanation of one kind. Everything it points to belongs to it. */
typedef struct tav_explanation {
    int kind;
    const char *kind_name; /* "ether", "user", ...; a vendor-defined kind's keyword; null if unknown */
    const char *source;    /* where the kind's identifiers come from, as a phrase */
    int found;             /* nonzero unless the only identifier is "invalid" */
    int status;            /* the context's status after the gathering (tav_stat) */
    int syserr;            /* the system error that came with it */
    int status_changed;    /* the gathering changed status or syserr */
    int id_count;
    const tav_explained_id *ids;
    int interface_count;   /* 0 for kinds other than HOSTKIND_ETHER */
    const tav_explained_interface *interfaces;
    const char *json;      /* all of the above as one JSON object, UTF-8 */
} tav_explanation;

/* Gathers `kind` once and explains it. `sysfs_root` is where sysfs is
 * mounted ("/sys" when null); a test may point it at a tree of its own.
 * Returns null when the gathering failed or memory ran out (the context's
 * status tells which, as with tav_all_hostids). Release with
 * tav_explanation_free. */
tav_explanation *tav_explain(TAV_HANDLE handle, int kind, const char *sysfs_root);
void tav_explanation_free(tav_explanation *explanation);

/* Names used in the JSON text: "locally-administered", ... for one
 * TAV_WARN_* bit; "dummy-name", ... for a TAV_IF_* outcome; null for
 * anything else. */
const char *tav_warning_name(unsigned warning);
const char *tav_outcome_name(int outcome);
/* The hypervisor vendor that a hardware address's prefix is registered to,
 * or null. */
const char *tav_vm_vendor(const unsigned char hwaddr[TAV_HWADDR_SIZE]);

#ifdef __cplusplus
}
#endif

#endif /* TAV_EXPLAIN_H */
