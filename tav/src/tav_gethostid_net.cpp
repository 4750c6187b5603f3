// Placeholder until the network-interface gatherers land: nothing is found.
#include "tav_internal.h"

void get_linux_ether_addr(TAV_HANDLE, hostid_entry *entry) { entry->kind = HOSTKIND_INVALID; }
void _tav_gather_ip(TAV_HANDLE, hostid_entry *entry) { entry->kind = HOSTKIND_INVALID; }
void _tav_gather_ipv6(TAV_HANDLE, hostid_entry *entry) { entry->kind = HOSTKIND_INVALID; }
void _tav_hostid_ipaddr(const struct sockaddr *, hostid_entry *entry) { entry->kind = HOSTKIND_INVALID; }
