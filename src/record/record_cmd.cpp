/*
 * Runs a command and hands back its output, filtered by line and limited in size, with a helper
 * that takes a text's first line.
 */
#include "record/record_cmd.h"

#include "krv_cmd.h"

int record_pipe(const std::vector<std::string> &argv, const char *grep, std::string *out, size_t max_bytes,
                int *status)
{
    std::string raw;
    krv_cmd_opt opt;
    opt.output = &raw;
    int rc = krv_cmd_run(argv, opt);
    if (status)
        *status = rc;
    if (out)
        out->clear();
    if (rc < 0)
        return -1;
    if (!out)
        return 0;
    size_t pos = 0;
    while (pos < raw.size() && out->size() < max_bytes) {
        size_t nl = raw.find('\n', pos);
        size_t end = nl == std::string::npos ? raw.size() : nl + 1;
        std::string line = raw.substr(pos, end - pos);
        if (!grep || line.find(grep) != std::string::npos)
            out->append(line);
        pos = end;
    }
    // Whole lines are added until the limit is reached, so the last can overshoot: with a limit of
    // 10, lines of 6 and 7 bytes make 13 and are cut to 10.
    if (out->size() > max_bytes)
        out->resize(max_bytes);
    return 0;
}

std::string record_first_line(const std::string &text)
{
    size_t nl = text.find('\n');
    return nl == std::string::npos ? text : text.substr(0, nl);
}
