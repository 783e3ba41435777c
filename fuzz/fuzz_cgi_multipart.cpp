// Upload bodies through the streaming multipart parser: the first line of the input is the
// delimiter, the rest the body.
#include <cstdint>
#include <cstdio>
#include <string>

#include "multipart_parser.h"

namespace {
// Keeps each byte the parser hands over, so the stack grows until one of the callbacks below
// empties it.
void push(form_data *, STACK *data, int byte) { conf_stack_push(data, static_cast<char>(byte)); }
void header(form_data *, STACK *h) { conf_stack_cleanup(h); }
void part(form_data *, STACK *d) { conf_stack_cleanup(d); }
const multipart_parser_settings SETTINGS = {push, header, part};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t nl = in.find('\n');
    std::string boundary = in.substr(0, nl == std::string::npos ? in.size() : nl);
    // The newline belongs to neither part: "ab\ncd" gives boundary "ab" and body "cd". Without a
    // newline the whole input is the boundary and the body stays empty.
    std::string body = nl == std::string::npos ? std::string() : in.substr(nl + 1);
    multipart_parser *p = multipart_parser_init(boundary.c_str(), &SETTINGS);
    if (p == nullptr)
        return 0;
    STACK h, d;
    conf_stack_init(&h);
    conf_stack_init(&d);
    form_data f{0, nullptr};
    // The stream reads straight from body's storage, so body must stay alive and unchanged until
    // fclose.
    FILE *fp = fmemopen(body.empty() ? nullptr : body.data(), body.size(), "r");
    if (fp) {
        multipart_parser_execute(fp, p, body.size(), &h, &d, &f);
        fclose(fp);
    }
    conf_stack_destroy(&h);
    conf_stack_destroy(&d);
    multipart_parser_free(p);
    return 0;
}
