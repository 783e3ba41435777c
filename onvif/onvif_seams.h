// What later changes of onvifd build (the forwarded operations without an implementation
// yet), called through these stand-ins until then. They live in
// onvif_seams.cpp alone.
#pragma once

struct soap;

// A forwarded operation whose implementation is not built yet: answers not supported.
int onvif_forwarded_seam(struct soap *soap, const char *prefix, const char *name);
