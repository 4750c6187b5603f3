// Placeholder until the cloud instance identifier lands: never on a cloud.
#include "tav_internal.h"

void _tav_get_google_cloud_id(TAV_HANDLE, char *text) { text[0] = '\0'; }
