// Time zones and the system date and time: the zone-text classifiers that turn a client's
// POSIX-style TZ text into one of 49 half-hour zones (index i is UTC offset (i - 24) x 30
// minutes), SetSystemDateAndTime and GetSystemDateAndTime, and the device-layer helpers that
// set the clock and start the NTP client. The camera's clock holds local wall time: its UTC
// reading is the local time of the zone. The zone lives in memory only.
#include "dbgout.h"
#include "krv_clock.h"
#include "krv_cmd.h"
#include "krv_file.h"
#include "krv_path.h"
#include "onvif_common.h"
#include "onvif_event.h"
#include "onvif_ptz_ops.h"
#include "onvif_server.h"
#include "soapH.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

// Starts as zone 40, which is (40 - 24) x 30 = 480 minutes, or UTC+8. SetSystemDateAndTime
// replaces it, and CameraSetDateTime, GetSystemDateAndTime and onvif_reported_utc take their
// offset from it. A value of 49 is possible and counts as offset 0.
int32_t g_timezone_index = 40;
// Kept to be reported back by GetSystemDateAndTime; it takes no part in the offset arithmetic.
int32_t gDaylight = 0;

namespace {
constexpr int kZoneNone = 49;
constexpr int kDefaultZone = 40;

// A PREFIX form also matches longer texts, "GMT+8" for example "GMT+8:30", so rows have to be
// tried in the right order. WHOLE is for names that must not match with anything after them.
enum match_kind { PREFIX, ANYWHERE, WHOLE };
// Borrows its text, which must live as long as the row: string literals do, and cst_rows keeps its
// generated strings in a static store.
struct zone_form {
    const char *text;
    match_kind kind;
};
struct zone_row {
    int index; // 0..49, or ONVIF_TZ_REJECTED for the rejected row
    std::vector<zone_form> forms;
};

bool form_matches(const std::string &text, const zone_form &f)
{
    switch (f.kind) {
    case PREFIX:
        return text.compare(0, strlen(f.text), f.text) == 0;
    case ANYWHERE:
        return text.find(f.text) != std::string::npos;
    case WHOLE:
        return text == f.text;
    }
    return false;
}

// The first 49 characters of the text, against which the forms are matched.
std::string zone_copy(const char *text) { return std::string(text, strnlen(text, 49)); }

// Tries the zones in the sequence given by order, not in table order, and returns at the first
// form that matches. A number in order without a row is passed over. For "CST-8:30", 41 comes
// before 40 in order, so the text is not taken for "CST-8".
int classify_rows(const std::vector<zone_row> &rows, const std::vector<int> &order, const char *text)
{
    if (!text)
        return ONVIF_TZ_REJECTED;
    const std::string t = zone_copy(text);
    for (int index : order)
        for (const zone_row &r : rows)
            if (r.index == index) {
                for (const zone_form &f : r.forms)
                    if (form_matches(t, f))
                        return r.index;
                break;
            }
    return ONVIF_TZ_REJECTED;
}

// Rows 0 to 23, then the east-of-UTC rows with each half hour before its whole hour, then the
// rejected row and what the family puts last.
std::vector<int> row_order(bool zero_before_half, std::initializer_list<int> tail)
{
    std::vector<int> o;
    // The west half needs no reordering: 7 is 8:30 west and 8 is 8:00 west, so counting up already
    // puts each half hour before its whole hour.
    for (int i = 0; i <= 23; ++i)
        o.push_back(i);
    // Neither branch places 26, and the first one leaves out 24 as well; the caller supplies them
    // in tail. Short forms such as "CST-1" or "GMT+1" are also prefixes of the 10, 11 and 12 hour
    // texts, so zone 26 has to come after those.
    if (zero_before_half) {
        o.push_back(25);
        o.push_back(27);
    } else {
        o.push_back(25);
        o.push_back(24);
        o.push_back(27);
    }
    for (int i = 29; i <= 45; i += 2) {
        o.push_back(i);
        o.push_back(i - 1);
    }
    o.push_back(47);
    o.push_back(46);
    o.push_back(48);
    // Has to stand before the tail: otherwise "GMT+13" would match "GMT+1" and be taken for zone
    // 26 instead of being refused.
    o.push_back(ONVIF_TZ_REJECTED);
    o.insert(o.end(), tail);
    return o;
}

// The CST family's forms of the west rows 5 to 23: "CST+H:30", "CST+0H:30", "CSTH:30",
// "CST0H:30" for the half hours, "CST+H", "CST+0H", "CST0H", "CSTH" for the whole ones.
std::vector<zone_row> cst_rows()
{
    std::vector<zone_row> rows = {
        {0, {{"CST12", PREFIX}, {"CST+12", PREFIX}}},
        {1, {{"CST+11:30", PREFIX}, {"CST11:30", PREFIX}}},
        {2, {{"CST+11", PREFIX}, {"CST11", PREFIX}}},
        {3, {{"CST+10:30", PREFIX}, {"CST10:30", PREFIX}}},
        {4, {{"CST+10", PREFIX}, {"CST10", PREFIX}}},
    };
    static std::deque<std::string> store; // the generated texts live as long as the table
    for (int i = 5; i <= 23; ++i) {
        // Minutes west of UTC, positive as in POSIX. For i = 7 it is 17 x 30 = 510, so h is 8 and
        // half is true, which gives "CST+8:30", "CST+08:30", "CST8:30" and "CST08:30".
        const int m = (24 - i) * 30, h = m / 60;
        const bool half = m % 60 != 0;
        const char *suffix = half ? ":30" : "";
        std::vector<std::string> texts = {"CST+" + std::to_string(h) + suffix, "CST+0" + std::to_string(h) + suffix,
                                          "CST0" + std::to_string(h) + suffix, "CST" + std::to_string(h) + suffix};
        if (half)
            std::swap(texts[2], texts[3]); // CSTH:30 before CST0H:30
        zone_row r{i, {}};
        for (auto &s : texts) {
            // A deque does not move its elements when it grows at the end, so the c_str pointers
            // handed out earlier stay valid; in a vector, growth would move the strings and could
            // leave the pointers dangling.
            store.push_back(s);
            r.forms.push_back({store.back().c_str(), PREFIX});
        }
        rows.push_back(r);
    }
    // In POSIX notation a minus sign means east, so "CST-8" is UTC+8, zone 40. There is no zone
    // for 5:45; it shares row 35, whose offset is 330 minutes, or 5:30.
    const std::vector<zone_row> east = {
        {24, {{"CST+00", PREFIX}, {"CST0", PREFIX}, {"CST+0:00", PREFIX}}},
        {25, {{"CST-0:30", PREFIX}, {"CST-00:30", PREFIX}}},
        {26, {{"CST-01", PREFIX}, {"CST-1", PREFIX}}},
        {27, {{"CST-1:30", PREFIX}, {"CST-01:3", PREFIX}}},
        {28, {{"CST-02", PREFIX}, {"CST-2", PREFIX}}},
        {29, {{"CST-2:30", PREFIX}, {"CST-02:30", PREFIX}}},
        {30, {{"CST-03", PREFIX}, {"CST-3", PREFIX}}},
        {31, {{"CST-3:30", PREFIX}, {"CST-03:30", PREFIX}}},
        {32, {{"CST-4", PREFIX}, {"CST-04", PREFIX}}},
        {33, {{"CST-4:30", PREFIX}, {"CST-04:30", PREFIX}}},
        {34, {{"CST-05", PREFIX}, {"CST-5", PREFIX}}},
        {35, {{"CST-5:45", PREFIX}, {"CST-05:45", PREFIX}, {"CST-5:30", PREFIX}, {"CST-05:30", PREFIX}}},
        {36, {{"CST-06", PREFIX}, {"CST-6", PREFIX}}},
        {37, {{"CST-6:30", PREFIX}, {"CST-06:30", PREFIX}}},
        {38, {{"CST-07", PREFIX}, {"CST-7", PREFIX}}},
        {39, {{"CST-7:30", PREFIX}}},
        {40, {{"CST-08", PREFIX}, {"CST-8", PREFIX}}},
        {41, {{"CST-8:30", PREFIX}, {"CST-08:30", PREFIX}}},
        {42, {{"CST-09", PREFIX}, {"CST-9", PREFIX}}},
        {43, {{"CST-9:30", PREFIX}, {"CST-09:30", PREFIX}}},
        {44, {{"CST-10", PREFIX}}},
        {45, {{"CST-10:30", PREFIX}}},
        {46, {{"CST-11", PREFIX}}},
        {47, {{"CST-11:30", PREFIX}}},
        {48, {{"CST-12", PREFIX}}},
        {ONVIF_TZ_REJECTED, {{"CST-13", PREFIX}, {"StandardTime-14", ANYWHERE}}},
    };
    rows.insert(rows.end(), east.begin(), east.end());
    return rows;
}

// Signs are the other way round from the CST table: "GMT+8" is east and gives 40, "GMT-8" is west
// and gives 8. Unsigned texts such as "GMT12" and "GMT11" count as west.
const std::vector<zone_row> &gmt_rows()
{
    static const std::vector<zone_row> rows = {
        {0, {{"GM-12", PREFIX}, {"GMT12", PREFIX}, {"GMT-12", PREFIX}}},
        {1, {{"GM-11:30", PREFIX}, {"GMT-11:30", PREFIX}}},
        {2, {{"GM-11", PREFIX}, {"GMT11", PREFIX}, {"GMT-11", PREFIX}}},
        {3, {{"GM-10:30", PREFIX}, {"GMT-10:30", PREFIX}}},
        {4, {{"GM-10", PREFIX}, {"GMT-10", PREFIX}}},
        {5, {{"GM-9:30", PREFIX}, {"GMT-9:30", PREFIX}, {"GMT-09:30", PREFIX}}},
        {6, {{"GMT-9", PREFIX}, {"GM-9", PREFIX}, {"GMT-09", PREFIX}}},
        {7, {{"GMT-8:30", PREFIX}, {"GMT-08:30", PREFIX}}},
        {8, {{"GM-8", PREFIX}, {"GMT-08", PREFIX}, {"GMT-8", PREFIX}}},
        {9, {{"GMT-7:30", PREFIX}, {"GMT-07:30", PREFIX}}},
        {10, {{"GM-7", PREFIX}, {"GMT-07", PREFIX}, {"GMT-7", PREFIX}}},
        {11, {{"GM-6:30", PREFIX}, {"GMT-6:30", PREFIX}, {"GMT-06:30", PREFIX}}},
        {12, {{"GM-6", PREFIX}, {"GMT-06", PREFIX}, {"GMT-6", PREFIX}}},
        {13, {{"GMT-5:30", PREFIX}, {"GMT-05:30", PREFIX}}},
        {14, {{"GM-5", PREFIX}, {"GMT-05", PREFIX}, {"GMT-5", PREFIX}}},
        {15, {{"GMT-4:3", PREFIX}}},
        {16, {{"GM-4", PREFIX}, {"GMT-04", PREFIX}, {"GMT-4", PREFIX}}},
        {17, {{"GMT-3:3", PREFIX}}},
        {18, {{"GM-3", PREFIX}, {"GMT-03", PREFIX}, {"GMT-3", PREFIX}}},
        {19, {{"GM-2:30", PREFIX}, {"GMT-2:30", PREFIX}, {"GMT-02:30", PREFIX}}},
        {20, {{"GM-2", PREFIX}, {"GMT-02", PREFIX}, {"GMT-2", PREFIX}}},
        {21, {{"GMT-1:30", PREFIX}, {"GMT-01:30", PREFIX}}},
        {22, {{"GM-1", PREFIX}, {"GMT-01", PREFIX}, {"GMT-1", PREFIX}}},
        {23, {{"GMT-0:30", PREFIX}, {"GMT-00:3", PREFIX}}},
        {24, {{"GMT0", PREFIX}, {"GMT+00", PREFIX}, {"GMT+0:00", PREFIX}}},
        {25, {{"GMT+0:30", PREFIX}, {"GMT+00:30", PREFIX}}},
        {26, {{"GM+1", PREFIX}, {"GMT+01", PREFIX}, {"GMT+1", PREFIX}}},
        {27, {{"GMT+1:30", PREFIX}, {"GMT+01:3", PREFIX}}},
        {28, {{"GM+2", PREFIX}, {"GMT+02", PREFIX}, {"GMT+2", PREFIX}}},
        {29, {{"GM+2:30", PREFIX}, {"GMT+2:30", PREFIX}, {"GMT+02:30", PREFIX}}},
        {30, {{"GM+3", PREFIX}, {"GMT+03", PREFIX}, {"GMT+3", PREFIX}}},
        {31, {{"GM+3:30", PREFIX}, {"GMT+3:30", PREFIX}, {"GMT+03:30", PREFIX}}},
        {32, {{"GM+4", PREFIX}, {"GMT+4", PREFIX}, {"GMT+04", PREFIX}}},
        {33, {{"GM+4:30", PREFIX}, {"GMT+4:30", PREFIX}, {"GMT+04:30", PREFIX}}},
        {34, {{"GM+5", PREFIX}, {"GMT+05", PREFIX}, {"GMT+5", PREFIX}}},
        {35,
         {{"GM+5:45", PREFIX},
          {"GMT+5:45", PREFIX},
          {"GMT+05:45", PREFIX},
          {"GM+5:30", PREFIX},
          {"GMT+5:30", PREFIX},
          {"GMT+05:30", PREFIX}}},
        {36, {{"GM+6", PREFIX}, {"GMT+06", PREFIX}, {"GMT+6", PREFIX}}},
        {37, {{"GM+6:30", PREFIX}, {"GMT+6:30", PREFIX}, {"GMT+06:30", PREFIX}}},
        {38, {{"GM+7", PREFIX}, {"GMT+07", PREFIX}, {"GMT+7", PREFIX}}},
        {39, {{"GMT+7:30", PREFIX}}},
        {40, {{"GM+8", PREFIX}, {"GMT+08", PREFIX}, {"GMT+8", PREFIX}}},
        {41, {{"GMT+8:30", PREFIX}, {"GMT+08:30", PREFIX}}},
        {42, {{"GM+9", PREFIX}, {"GMT+09", PREFIX}, {"GMT+9", PREFIX}}},
        {43, {{"GM+9:30", PREFIX}, {"GMT+9:30", PREFIX}, {"GMT+09:30", PREFIX}}},
        {44, {{"GM+10", PREFIX}, {"GMT+10", PREFIX}}},
        {45, {{"GMT+10:30", PREFIX}}},
        {46, {{"GM+11", PREFIX}, {"GMT+11", PREFIX}}},
        {47, {{"GMT+11:30", PREFIX}}},
        {48, {{"GM+12", PREFIX}, {"GMT+12", PREFIX}}},
        {ONVIF_TZ_REJECTED, {{"GM+13", PREFIX}, {"GMT+13", PREFIX}}},
    };
    return rows;
}

// Named zones follow the POSIX sign again, so "EST5" is west (14) and "EST-10" east (44). The
// order of the zones matters for shared names: "SST11" is caught by row 2 before the bare "SST" of
// row 26 is reached.
const std::vector<zone_row> &named_rows()
{
    static const std::vector<zone_row> rows = {
        {0, {{"std12", PREFIX}, {"IDLW12", PREFIX}}},
        {1, {{"std11:30", PREFIX}}},
        {2, {{"SST11", PREFIX}, {"NT11", PREFIX}, {"std11", PREFIX}, {"UTC-11", ANYWHERE}}},
        {3, {{"std10:30", PREFIX}}},
        {4, {{"HAST10", PREFIX}, {"std10", PREFIX}, {"CAT", PREFIX}, {"HST", PREFIX}, {"HDT", PREFIX}}},
        {5, {{"std9:30", PREFIX}}},
        {6, {{"AKST9", PREFIX}, {"std9", PREFIX}, {"YDT", PREFIX}}},
        {7, {{"std8:30", PREFIX}}},
        {8, {{"PST8", PREFIX}, {"std8", PREFIX}, {"PDT", PREFIX}, {"Mexico8", ANYWHERE}}},
        {9, {{"std7:30", PREFIX}}},
        {10, {{"MST7", PREFIX}, {"std7", PREFIX}, {"MDT", PREFIX}, {"Mexico7", ANYWHERE}}},
        {11, {{"std6:30", PREFIX}}},
        {12, {{"std6", PREFIX}, {"CDT", PREFIX}, {"Mexico6", ANYWHERE}}},
        {13, {{"std5:30", PREFIX}}},
        {14, {{"EST5", PREFIX}, {"ACT5", PREFIX}, {"std5", PREFIX}, {"EDT", PREFIX}}},
        {15, {{"VET4:30", PREFIX}}},
        {16, {{"AST4", PREFIX}, {"std4", PREFIX}, {"ADT", PREFIX}}},
        {17, {{"NST3:30", PREFIX}}},
        {18, {{"BRT3", PREFIX}, {"std3", PREFIX}}},
        {19, {{"std2:30", PREFIX}}},
        {20, {{"GST2", PREFIX}, {"FNT2", PREFIX}, {"std2", PREFIX}, {"UTC-02", ANYWHERE}}},
        {21, {{"std1:30", PREFIX}}},
        {22, {{"AZOT", PREFIX}, {"CVT1", PREFIX}, {"WAT1:", PREFIX}, {"std1", PREFIX}}},
        {23, {{"std0:30", PREFIX}}},
        {24, {{"std0", PREFIX}}},
        {25, {{"std-0:30", PREFIX}}},
        {26,
         {{"CET-1", PREFIX},
          {"std-1", PREFIX},
          {"FWT", PREFIX},
          {"MET", PREFIX},
          {"MEWT", PREFIX},
          {"SWT", PREFIX},
          {"MEST", PREFIX},
          {"MESZ", PREFIX},
          {"SST", PREFIX},
          {"FST", PREFIX}}},
        {27, {{"std-1:30", PREFIX}}},
        {28, {{"EET-2", PREFIX}, {"std-2", PREFIX}}},
        {29, {{"std-2:30", PREFIX}}},
        {30, {{"AST-3", PREFIX}, {"EAT-3", PREFIX}, {"std-3", PREFIX}}},
        {31, {{"IRT-3:30", PREFIX}, {"IRT,IT-3:30", PREFIX}}},
        {32, {{"AZT-4", WHOLE}, {"EAST-4", PREFIX}, {"std-4", PREFIX}}},
        {33, {{"AFT-4:30", PREFIX}}},
        {34, {{"PKT-5", PREFIX}, {"IOT-5", PREFIX}, {"std-5", PREFIX}}},
        {35, {{"NPT-5:45", PREFIX}, {"IST-5:30", PREFIX}}},
        {36, {{"BDT-6", WHOLE}, {"ALMT-6", PREFIX}, {"std-6", PREFIX}}},
        {37, {{"MMT-6:30", PREFIX}}},
        {38, {{"WIT-7", PREFIX}, {"ICT-7", PREFIX}, {"CXT-7", PREFIX}, {"std-7", PREFIX}}},
        {39, {{"std-7:30", PREFIX}}},
        {40, {{"AWST-8", PREFIX}, {"std-8", PREFIX}}},
        {41, {{"std-8:30", PREFIX}}},
        {42, {{"JST-9", PREFIX}, {"std-9", PREFIX}}},
        {43, {{"SAT-9:30", PREFIX}}},
        {44, {{"YAKT-10", PREFIX}, {"AEST-10", PREFIX}, {"EST-10", PREFIX}, {"std-10", PREFIX}}},
        {45, {{"std-10:30", PREFIX}}},
        {46, {{"SBT-11", PREFIX}, {"AESST-11", PREFIX}, {"std-11", PREFIX}, {"RussiaTimeZone10", ANYWHERE}}},
        {47, {{"std-11:3", PREFIX}}},
        {48,
         {{"NZST-12", PREFIX},
          {"NZT-12", PREFIX},
          {"std-12", PREFIX},
          {"RussiaTimeZone11", ANYWHERE},
          {"UTC+12", ANYWHERE}}},
        {kZoneNone, {{"GM", PREFIX}}},
        {ONVIF_TZ_REJECTED, {{"CHAST-12:45", PREFIX}, {"TOT-13", PREFIX}, {"NZDT-13", PREFIX}}},
    };
    return rows;
}

// The UTC family: what the text contains, in this order, and the normalised text it gives.
struct utc_entry {
    std::vector<const char *> contains;
    const char *normalised;
};
// The first entry that is found anywhere in the text wins, so "Time10" stands before "Time1" and
// "Time-10:30" before "Time-10". The sign flips on the way: "StandardTime-8" contains "Time-8" and
// becomes "UTC+8", since the input uses the POSIX sign.
const std::vector<utc_entry> &utc_entries()
{
    static const std::vector<utc_entry> e = {
        {{"Time12"}, "UTC-12"},
        {{"UTC-11"}, "UTC-11"},
        {{"Time10"}, "UTC-10"},
        {{"Time9:30"}, "UTC-9:30"},
        {{"UTC-09", "Time9"}, "UTC-9"},
        {{"Time8", "8DaylightTime", "UTC-08"}, "UTC-8"},
        {{"7DaylightTime"}, "UTC-7"},
        {{"Time6"}, "UTC-6"},
        {{"Time5"}, "UTC-5"},
        {{"Time4"}, "UTC-4"},
        {{"Time3:30"}, "UTC-3:30"},
        {{"Time3"}, "UTC-3"},
        {{"UTC-02"}, "UTC-2"},
        {{"2DaylightTime"}, "UTC-2"},
        {{"Time1"}, "UTC-1"},
        {{"Time0", "UTC0"}, "UTC0"},
        {{"Time-10:30"}, "UTC+10:30"},
        {{"Time-10", "UTC+10"}, "UTC+10"},
        {{"Time-11", "UTC+11"}, "UTC+11"},
        {{"Time-12", "UTC+12"}, "UTC+12"},
        {{"Time-13", "UTC+13"}, "UTC+13"},
        {{"Time-14"}, "UTC+14"},
        {{"UTC+14"}, "UTC+14"},
        {{"Time-1"}, "UTC+1"},
        {{"Time-2"}, "UTC+2"},
        {{"Time-3:30"}, "UTC+3:30"},
        {{"Time-3"}, "UTC+3"},
        {{"Time-4:30"}, "UTC+4:30"},
        {{"Time-4", "-4"}, "UTC+4"},
        {{"Time-5:30"}, "UTC+5:30"},
        {{"Time-5:45"}, "UTC+5:45"},
        {{"Time-5"}, "UTC+5"},
        {{"Time-6:30"}, "UTC+6:30"},
        {{"Time-6"}, "UTC+6"},
        {{"Time-7"}, "UTC+7"},
        {{"Time-8:45"}, "UTC+8:45"},
        {{"Time-8"}, "UTC+8"},
        {{"Time-9:30"}, "UTC+9:30"},
        {{"Time-9", "UTC+09"}, "UTC+9"},
    };
    return e;
}

// Normalised UTC texts by prefix, longer forms first.
const std::vector<zone_row> &utc_rows()
{
    // Searched in table order, without row_order, so the sequence written here counts: "UTC+10" to
    // "UTC+13" stand before "UTC+1". Here too 5:45 shares zone 35, and 8:45 falls to zone 40.
    static const std::vector<zone_row> rows = {
        {0, {{"UTC-12", PREFIX}}},     {2, {{"UTC-11", PREFIX}}},     {4, {{"UTC-10", PREFIX}}},
        {5, {{"UTC-9:30", PREFIX}}},   {6, {{"UTC-9", PREFIX}}},      {8, {{"UTC-8", PREFIX}}},
        {10, {{"UTC-7", PREFIX}}},     {12, {{"UTC-6", PREFIX}}},     {14, {{"UTC-5", PREFIX}}},
        {16, {{"UTC-4", PREFIX}}},     {17, {{"UTC-3:30", PREFIX}}},  {18, {{"UTC-3", PREFIX}}},
        {20, {{"UTC-2", PREFIX}}},     {22, {{"UTC-1", PREFIX}}},     {24, {{"UTC0", PREFIX}}},
        {45, {{"UTC+10:30", PREFIX}}}, {44, {{"UTC+10", PREFIX}}},    {46, {{"UTC+11", PREFIX}}},
        {48, {{"UTC+12", PREFIX}}},    {ONVIF_TZ_REJECTED, {{"UTC+13", PREFIX}}},
        {26, {{"UTC+1", PREFIX}}},     {28, {{"UTC+2", PREFIX}}},     {31, {{"UTC+3:30", PREFIX}}},
        {30, {{"UTC+3", PREFIX}}},     {33, {{"UTC+4:30", PREFIX}}},  {32, {{"UTC+4", PREFIX}}},
        {35, {{"UTC+5:30", PREFIX}, {"UTC+5:45", PREFIX}}},           {34, {{"UTC+5", PREFIX}}},
        {37, {{"UTC+6:30", PREFIX}}},  {36, {{"UTC+6", PREFIX}}},     {38, {{"UTC+7", PREFIX}}},
        {40, {{"UTC+8:45", PREFIX}, {"UTC+8", PREFIX}}},              {43, {{"UTC+9:30", PREFIX}}},
        {42, {{"UTC+9", PREFIX}}},
    };
    return rows;
}

// The zone's UTC offset in minutes; index 49 (and anything outside 0..48) has none.
int zone_offset_minutes(int index) { return (index >= 0 && index <= 48) ? (index - 24) * 30 : 0; }

int invalid_date_time(struct soap *soap)
{
    return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidDateTime",
                          "An invalid date or time was specified.");
}

// Splits t with gmtime_r, so no zone is applied here: the caller shifts t to the time it wants
// shown. The parts come from sdk_soap_malloc and are not freed here, and a failed allocation gives
// null before anything is filled in.
tt__DateTime *date_time(struct soap *soap, time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    auto *d = static_cast<tt__DateTime *>(sdk_soap_malloc(soap, sizeof(tt__DateTime)));
    auto *time = static_cast<tt__Time *>(sdk_soap_malloc(soap, sizeof(tt__Time)));
    auto *date = static_cast<tt__Date *>(sdk_soap_malloc(soap, sizeof(tt__Date)));
    if (!d || !time || !date)
        return nullptr;
    time->Hour = tm.tm_hour;
    time->Minute = tm.tm_min;
    time->Second = tm.tm_sec;
    date->Year = tm.tm_year + 1900;
    date->Month = tm.tm_mon + 1;
    date->Day = tm.tm_mday;
    d->Time = time;
    d->Date = date;
    return d;
}
} // namespace

// The table is built once, at the first call. Zones 24 and 26 come in the tail, so "CST-1" is
// tried after "CST-10" to "CST-13".
int oset_timezone_Cst(const char *text)
{
    static const std::vector<zone_row> rows = cst_rows();
    static const std::vector<int> order = row_order(true, {24, 26});
    return classify_rows(rows, order, text);
}

int oset_timezone_Gmt_(const char *text)
{
    static const std::vector<int> order = row_order(false, {26});
    return classify_rows(gmt_rows(), order, text);
}

// Zone 49 is tried after everything else and takes texts that begin with "GM" and matched no
// earlier row, such as "GM+8". These reach this function because they don't contain "GMT".
int oset_timezone_others(const char *text)
{
    static const std::vector<int> order = row_order(false, {26, kZoneNone});
    return classify_rows(named_rows(), order, text);
}

// Leaves out empty when text is null or no entry fits, so the caller tests the first character.
// With a size of 0 or less nothing is written.
void TZ_Str_to_Utc(const char *text, char *out, int size)
{
    if (size <= 0)
        return;
    out[0] = 0;
    if (!text)
        return;
    const std::string t = zone_copy(text);
    for (const utc_entry &e : utc_entries())
        for (const char *c : e.contains)
            if (t.find(c) != std::string::npos) {
                snprintf(out, size_t(size), "%s", e.normalised);
                return;
            }
}

// Works in two steps, text to normalised form and form to zone: "StandardTime-5:45" becomes
// "UTC+5:45" and then zone 35.
int oset_timezone_Utc(const char *text)
{
    char normalised[16];
    TZ_Str_to_Utc(text, normalised, sizeof normalised);
    if (!normalised[0])
        return ONVIF_TZ_REJECTED;
    for (const zone_row &r : utc_rows())
        for (const zone_form &f : r.forms)
            if (strncmp(normalised, f.text, strlen(f.text)) == 0)
                return r.index;
    return ONVIF_TZ_REJECTED;
}

// Picks the family by substrings, and the order of the tests decides when several apply. CST comes
// first even when "StandardTime" follows it, and "GMT" together with "StandardTime" goes to the
// UTC family.
int onvif_timezone_classify(const char *text)
{
    if (!text)
        return ONVIF_TZ_REJECTED;
    if (strstr(text, "CST"))
        return oset_timezone_Cst(text);
    const bool standard = strstr(text, "StandardTime") != nullptr;
    if (strstr(text, "GMT") && !standard)
        return oset_timezone_Gmt_(text);
    // A text with "<" is a POSIX quoted name, such as "<UTC-02>2", and goes to the named zones,
    // whose "UTC-02" form finds it anywhere and gives zone 20.
    if (standard || (strstr(text, "UTC") && !strchr(text, '<')))
        return oset_timezone_Utc(text);
    return oset_timezone_others(text);
}

// Writes the offset with the POSIX sign, west positive: 40 gives "-8:00", 17 gives "+3:30" and 24
// gives "+0:00". Outside 0 to 48 the text is empty, which CameraSetNTPStart takes as no zone
// argument.
void onvif_timezone_ntp_arg(int index, char *out, int size)
{
    if (size <= 0)
        return;
    if (index < 0 || index > 48) {
        out[0] = 0;
        return;
    }
    const int m = (24 - index) * 30, a = m < 0 ? -m : m;
    // The sign is printed apart from the hours because hours alone would lose it: for index 25, m
    // is -30 and a / 60 is 0, yet the text must be "-0:30".
    snprintf(out, size_t(size), "%c%d:%02d", m >= 0 ? '+' : '-', a / 60, a % 60);
}

// The text can be fed back through onvif_timezone_classify: 40 gives "CST-8:00", which matches
// "CST-8" and returns 40. An index without an offset, such as 49, is shown as the default zone.
// size must not be negative, as it is cast to size_t.
void onvif_timezone_text(int index, char *out, int size)
{
    char arg[16];
    onvif_timezone_ntp_arg(index >= 0 && index <= 48 ? index : kDefaultZone, arg, sizeof arg);
    snprintf(out, size_t(size), "CST%s", arg);
}

// For a line such as ntp_addr = "ntp1" the first "=" is found, the value starts three characters
// on, and the copy ends at the closing quote, giving ntp1. No "=" or too short a line leaves out
// empty. line must not be null.
void onvif_ntp_server_from_line(const char *line, char *out, int size)
{
    if (size <= 0)
        return;
    out[0] = 0;
    const char *eq = strchr(line, '=');
    if (!eq)
        return;
    // The value starts three characters after "=" (blank, "=", blank, quote) and never
    // outside its own line.
    const size_t rest = strcspn(eq, "\r\n");
    // rest counts the "=" too, so 3 or more guarantees that eq + 3 is at or before the end of the
    // line and never past the terminator.
    if (rest < 3)
        return;
    const char *v = eq + 3;
    size_t n = strcspn(v, "\"\r\n");
    if (n > 127)
        n = 127;
    if (n >= size_t(size))
        n = size_t(size) - 1;
    memcpy(out, v, n);
    out[n] = 0;
}

// status is only traced. If the configuration can't be opened the client isn't started; if it has
// no ntp_addr line the client is started without a server argument.
void CameraSetNTPStart(int status, int zone_index)
{
    TRACE_T("CameraSetNTPStart status %d zone %d\n\n", status, zone_index);
    const char path[] = "/data/netport.conf";
    int fd = krv_file_open_read(path); // netport.conf holds secrets: no link, no FIFO
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        // When fdopen fails it has not taken over the descriptor, so it is closed here; after
        // success fclose closes it.
        if (fd >= 0)
            close(fd);
        TRACE_T("open %s file fail\n\n", path);
        return;
    }
    char server[128] = {0};
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        if (!strstr(line, "ntp_addr"))
            continue;
        onvif_ntp_server_from_line(line, server, sizeof server);
        break;
    }
    free(line);
    fclose(f);
    char zone[16];
    onvif_timezone_ntp_arg(zone_index, zone, sizeof zone);
    std::vector<std::string> argv = {"/home/ntp_client"};
    if (server[0])
        argv.emplace_back(server);
    if (zone[0])
        argv.emplace_back(zone);
    const int r = krv_cmd_run(argv);
    TRACE_T("ntp_client server %s zone %s: %d\n\n", server, zone, r);
}

// Takes UTC fields and sets the clock to local wall time, so g_timezone_index must already hold
// the new zone. For zone 40, 22:00 becomes hour 30, which calendar_to_epoch carries into the next
// day.
void CameraSetDateTime(const camera_date_time_t *dt)
{
    // May be negative. Division and remainder both round toward zero, so -210 splits into -3 hours
    // and -30 minutes, which add up correctly.
    const int off = zone_offset_minutes(g_timezone_index);
    // Local wall time: the zone's hours and minutes are added; the day count carries over.
    const int64_t t = calendar_to_epoch(dt->year, dt->month, dt->day, dt->hour + off / 60, dt->minute + off % 60,
                                        dt->second);
    TRACE_T("set time %04d-%02d-%02d %02d:%02d:%02d zone %d -> %lld\n\n", dt->year, dt->month, dt->day, dt->hour,
            dt->minute, dt->second, g_timezone_index, static_cast<long long>(t));
    if (krv_set_wall_clock(time_t(t)) != 0)
        perror("settimeofday");
}

void CameraGetDateTimeProperty(camera_date_time_property_t *)
{
    TRACE_T("CameraGetDateTimeProperty enter\n\n");
    TRACE_T("CameraGetDateTimeProperty leave\n\n");
}

namespace {
// Equals the length zone_copy cuts to; the two have to change together, or a text could be
// accepted and then judged by its beginning.
constexpr size_t kZoneTextMax = 49;
} // namespace

// Works in the order zone, NTP, manual time. A refused zone returns before the clock or the NTP
// client is touched, and a manual request without a date or time still applies its zone and
// returns OK.
int SetSystemDateAndTime(struct soap *soap, struct _tds__SetSystemDateAndTime *req)
{
    TRACE_ENTRY();
    if (!soap || !req)
        return invalid_date_time(soap);
    const int ntp = req->DateTimeType == tt__SetDateTimeType__NTP ? 1 : 0;
    gDaylight = req->DaylightSavings ? 1 : 0;
    int zone = kDefaultZone;
    if (req->TimeZone && req->TimeZone->TZ) {
        // The zone forms are read from the first 49 characters: a longer text would be judged by
        // its beginning alone, so it is refused.
        const int index = strlen(req->TimeZone->TZ) > kZoneTextMax ? ONVIF_TZ_REJECTED
                                                                    : onvif_timezone_classify(req->TimeZone->TZ);
        TRACE_T("TZ %s -> %d\n\n", req->TimeZone->TZ, index);
        if (index == ONVIF_TZ_REJECTED)
            return nvt_soap_fault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidTimeZone",
                                  "the matching rule specified is not supported");
        // Stored before CameraSetDateTime runs, because that function reads the global and not a
        // parameter.
        g_timezone_index = index;
        zone = index;
    }
    if (ntp == 1) {
        CameraSetNTPStart(1, zone);
        return SOAP_OK;
    }
    const tt__DateTime *u = req->UTCDateTime;
    if (!u || !u->Date || !u->Time)
        return SOAP_OK;
    const tt__Time &tm = *u->Time;
    const tt__Date &d = *u->Date;
    if (tm.Hour < 0 || tm.Hour > 23 || tm.Minute < 0 || tm.Minute > 59 || tm.Second < 0 || tm.Second > 59 ||
        d.Year < 0 || d.Year > 10000 || d.Month < 0 || d.Month > 12 || d.Day < 0 || d.Day > 31)
        return invalid_date_time(soap);
    const camera_date_time_t dt = {d.Year, d.Month, d.Day, tm.Hour, tm.Minute, tm.Second};
    CameraSetDateTime(&dt);
    return SOAP_OK;
}

int GetSystemDateAndTime(struct soap *soap, struct _tds__GetSystemDateAndTimeResponse *resp)
{
    TRACE_ENTRY();
    camera_date_time_property_t prop;
    // CameraGetDateTimeProperty writes nothing into the struct, so this is what gives mode a
    // defined value; 0 is reported as Manual.
    memset(&prop, 0, sizeof prop);
    CameraGetDateTimeProperty(&prop);
    auto *sdt = static_cast<tt__SystemDateTime *>(sdk_soap_malloc(soap, sizeof(tt__SystemDateTime)));
    auto *tz = static_cast<tt__TimeZone *>(sdk_soap_malloc(soap, sizeof(tt__TimeZone)));
    char *text = static_cast<char *>(sdk_soap_malloc(soap, 128));
    if (!sdt || !tz || !text)
        return SOAP_OK;
    sdt->DateTimeType = prop.mode == 2 ? tt__SetDateTimeType__NTP : tt__SetDateTimeType__Manual;
    sdt->DaylightSavings = gDaylight != 0;
    onvif_timezone_text(g_timezone_index, text, 128);
    tz->TZ = text;
    sdt->TimeZone = tz;
    // One reading serves both times, so they differ by exactly the zone offset. The clock holds
    // local time: with zone 40 a reading of 08:00 is sent as local 08:00 and UTC 00:00.
    const time_t now = krv_wall_clock();
    sdt->LocalDateTime = date_time(soap, now);
    sdt->UTCDateTime = date_time(soap, now - time_t(zone_offset_minutes(g_timezone_index)) * 60);
    resp->SystemDateAndTime = sdt;
    return SOAP_OK;
}

// Makes the same conversion as the UTC part of GetSystemDateAndTime, so times built from it agree
// with the time a client is told there.
time_t onvif_reported_utc()
{
    return krv_wall_clock() - time_t(zone_offset_minutes(g_timezone_index)) * 60;
}
