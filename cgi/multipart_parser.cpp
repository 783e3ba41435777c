/*
 * A state machine turns the body into callbacks while holding at most one possible delimiter in
 * memory. Header values collect on one stack and go to parse_header_value when the part's data
 * begins; data bytes go one at a time to on_push_value with the other stack, and parse_data_value
 * follows once the closing delimiter has matched. State lives in the parser object, so create one
 * with multipart_parser_init for each body and release it with multipart_parser_free.
 */
#include "multipart_parser.h"

#include <cstdlib>
#include <cstring>

// Returns null for a missing or empty boundary or when memory runs out. The boundary is copied,
// but only the pointer to settings is kept, so settings must outlive the parser.
multipart_parser *multipart_parser_init(const char *boundary, const multipart_parser_settings *settings)
{
    if (boundary == nullptr || boundary[0] == '\0')
        return nullptr;
    size_t blen = strlen(boundary);
    // One allocation: the object, the boundary text and the lookbehind (CR, LF, boundary).
    size_t total = sizeof(multipart_parser) + blen + 1 + blen + 8;
    auto *p = static_cast<multipart_parser *>(calloc(1, total));
    if (p == nullptr)
        return nullptr;
    memcpy(p->multipart_boundary, boundary, blen + 1);
    p->boundary_length = blen;
    // The lookbehind starts just after the boundary's terminator. For the 4-byte boundary "--ab"
    // it uses at most 6 bytes: CR, LF and the boundary.
    p->lookbehind = p->multipart_boundary + blen + 1;
    p->settings = settings;
    p->state = s_start;
    p->index = 0;
    return p;
}

// The boundary and lookbehind lie in the same block, so this one call releases them too.
void multipart_parser_free(multipart_parser *p)
{
    free(p);
}

static void push(multipart_parser *p, form_data *f, STACK *data, int c)
{
    if (p->settings && p->settings->on_push_value)
        p->settings->on_push_value(f, data, c);
}

int multipart_parser_execute(FILE *fp, multipart_parser *p, size_t len, STACK *stack_header, STACK *stack_data,
                             form_data *form)
{
    (void)len;
    if (fp == nullptr || p == nullptr)
        return -1;
    const multipart_parser_settings *cb = p->settings;
    size_t count = 0;
    int ch;
    while ((ch = fgetc(fp)) != EOF) {
        count++;
        char c = static_cast<char>(ch);
        // States that only prepare the next one set this, so that the same byte is handled again
        // there instead of being lost.
        bool again = true;
        while (again) {
            again = false;
            switch (p->state) {
            case s_start:
                p->index = 0;
                p->state = s_start_boundary;
                again = true;
                break;
            case s_start_boundary:
                // The index runs two past the boundary to cover the line end: with "--ab", indexes
                // 0 to 3 match the text, 4 expects CR and 5 expects LF.
                if (p->index < p->boundary_length) {
                    if (c != p->multipart_boundary[p->index])
                        return -1;
                    p->index++;
                } else if (p->index == p->boundary_length) {
                    if (c != '\r')
                        return -1;
                    p->index++;
                } else {
                    if (c != '\n')
                        return -1;
                    p->index = 0;
                    p->state = s_header_field_start;
                }
                break;
            case s_header_field_start:
                p->state = s_header_field;
                again = true;
                break;
            case s_header_field:
                // Field names are dropped; only values reach the stack. A CR here ends the header
                // block, which is how the blank line is recognised.
                if (c == '\r')
                    p->state = s_headers_almost_done;
                else if (c == ':')
                    p->state = s_header_value_start;
                break;
            case s_headers_almost_done:
                if (c != '\n')
                    return -1;
                p->state = s_part_data_start;
                break;
            case s_header_value_start:
                if (c == ' ' || c == '\t')
                    break;
                p->state = s_header_value;
                again = true;
                break;
            case s_header_value:
                // These characters are replaced by an underscore in the stored value, so
                // "form-data; name" is stored as "form-data;_name". Blanks before the value were
                // already skipped.
                if (c == ' ' || c == '(' || c == ')' || c == '@' || c == '#' || c == '&')
                    conf_stack_push(stack_header, '_');
                else
                    conf_stack_push(stack_header, c);
                // The CR has been pushed above and the LF follows in the next state, so each
                // stored value ends in CR LF, which separates it from the next.
                if (c == '\r')
                    p->state = s_header_value_almost_done;
                break;
            case s_header_value_almost_done:
                if (c != '\n')
                    return -1;
                conf_stack_push(stack_header, '\n');
                p->state = s_header_field_start;
                break;
            case s_part_data_start:
                // Runs on the first byte after the blank line, before any data of this part is
                // pushed; that byte is then handled again as data.
                if (cb && cb->parse_header_value)
                    cb->parse_header_value(form, stack_header);
                p->state = s_part_data;
                again = true;
                break;
            case s_part_data:
                if (c == '\r') {
                    // A CR may open the delimiter, so it is held back rather than pushed until the
                    // following bytes decide.
                    p->lookbehind[0] = '\r';
                    p->state = s_part_data_almost_boundary;
                } else {
                    // The cast keeps bytes from 0x80 up positive: 0xFF arrives as 255, not as -1.
                    push(p, form, stack_data, static_cast<unsigned char>(c));
                }
                break;
            case s_part_data_almost_boundary:
                if (c == '\n') {
                    p->lookbehind[1] = '\n';
                    p->index = 0;
                    p->state = s_part_data_boundary;
                } else if (c == '\r') {
                    // The earlier CR was plain data, while this one may itself open the delimiter,
                    // so the state stays.
                    push(p, form, stack_data, '\r');
                } else {
                    push(p, form, stack_data, '\r');
                    push(p, form, stack_data, static_cast<unsigned char>(c));
                    p->state = s_part_data;
                }
                break;
            case s_part_data_boundary:
                if (c == p->multipart_boundary[p->index]) {
                    p->lookbehind[2 + p->index] = c;
                    p->index++;
                    if (p->index == p->boundary_length)
                        p->state = s_part_data_almost_end;
                } else {
                    // The match failed, so the bytes held back were data and are released in
                    // order. With boundary "--ab" and input CR LF "--x", index is 2 at the x: four
                    // bytes are pushed, then the x.
                    for (size_t i = 0; i < 2 + p->index; i++)
                        push(p, form, stack_data, static_cast<unsigned char>(p->lookbehind[i]));
                    // This CR may begin the real delimiter, so matching restarts from it instead
                    // of treating it as data.
                    if (c == '\r') {
                        p->lookbehind[0] = '\r';
                        p->state = s_part_data_almost_boundary;
                    } else {
                        push(p, form, stack_data, static_cast<unsigned char>(c));
                        p->state = s_part_data;
                    }
                }
                break;
            case s_part_data_almost_end:
                // After the boundary, a hyphen leads to the end of the body and a CR to another
                // part.
                if (c == '-')
                    p->state = s_part_data_final_hyphen;
                else if (c == '\r')
                    p->state = s_part_data_end;
                else
                    return -1;
                break;
            case s_part_data_end:
                if (cb && cb->parse_data_value)
                    cb->parse_data_value(form, stack_data);
                if (c != '\n')
                    return -1;
                p->state = s_header_field_start;
                break;
            case s_part_data_final_hyphen:
                if (cb && cb->parse_data_value)
                    cb->parse_data_value(form, stack_data);
                if (c != '-')
                    return -1;
                p->state = s_end;
                break;
            // Bytes after the final delimiter are read and counted but otherwise ignored.
            case s_end:
                break;
            default:
                return -1;
            }
        }
    }
    if (form)
        form->read_index = count;
    return 0;
}
