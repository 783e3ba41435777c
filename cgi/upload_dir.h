// The folder where the web server's uploads are kept until a plugin takes them over. Files
// that a request names by path are accepted only from here.
#pragma once
#include <string>

#include "krv_path.h"

#define KRV_WEB_UPLOAD_DIR "/tmp/web_upload"

// The upload folder as this process sees it (under the device root in simulation).
inline std::string krv_web_upload_dir() { return krv_path(KRV_WEB_UPLOAD_DIR); }
