// Reading SIP and MANSCDP text, the records the GB/T 28181 client's handlers share, the list of
// sent requests awaiting their answers, and the whole-buffer send of the TCP connections.
#pragma once
#include <netinet/in.h>
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#define GB_LOG_TAG "28181"

// One received message, taken apart once. Text fields hold a header's value as it follows the
// colon (leading blank included), without the line end; a header that is absent or too long
// for its field leaves it empty.
struct SipHead_t {
    char cFirstLine[128];
    char cVia[512];
    char cFrom[256];
    char cTo[256];
    char cFromUri[128];
    char cToUri[128];
    char CallID[128];
    char cCSeq[128];
    char cContact[128];
    char cContentType[32];
    int nContentLength; // -1 when absent
    int nMaxForwards;   // -1 when absent
    char cFromTag[64];
    char cToTag[64];
    char *pBody; // heap copy of the body owned by the record, or null
    char cWWWAuthenticate[200];
    char cDate[50];
    char cUserAgent[50];
    // Every Via header line after the first, whole ("Via:", value, CR LF) and in order: what a
    // request that came through proxies carries below its top Via. An answer copies them
    // unchanged behind its own Via line.
    char cViaRest[1024];
    // Every Record-Route header line, whole and in order: what the proxies on the way asked to
    // stay on the path of the dialog a request opens. The answer that opens the dialog copies
    // them unchanged; the requests the camera sends in its own dialogs carry them as Route
    // lines (Sip_RouteSet).
    char cRecordRoute[1024];
};

// The header lines named `name` (with its colon, any case) of a message's header section,
// each whole with its line end and in order, into `out`; with skip_first the first of them is
// left out. A line that does not fit whole ends the copy before it.
void Sip_HeaderLines(const char *text, const char *name, bool skip_first, char *out, size_t out_size);

// The route set of a dialog the camera opened, from the Record-Route lines of the answer that
// opened it: one "Route:" line per entry, in the reverse order, each with its CR LF; "" when
// the answer carried none. False when the lines do not fit `out_size`.
bool Sip_RouteSet(const char *record_route, char *out, size_t out_size);

// Frees the body of a parsed message.
void Sip_FreeHead(SipHead_t *head);

int Sip_ParseHead(const char *text, SipHead_t *head);
int Sip_GetField(const char *text, const char *key, char *out, int out_size, const char *term);
int Sip_GetIntField(const char *text, const char *key, const char *term);
const char *Sip_CSeqMethod(const char *cseq);
int Xml_GetElement(const char *xml, const char *tag, char *out, int out_size);
int Xml_GetIntElement(const char *xml, const char *tag);
int Str_Contains(const char *text, const char *pattern);
int Str_Replace(char *text, const char *word, const char *replacement);

struct DateTime_t {
    int32_t year, month, day, hour, minute, second;
};
int DateTime_To_Str(const DateTime_t *dt, char *out, int out_size);
int RecordType_FromStr(const char *text);
unsigned HexStr_To_UInt(const char *text);
int Gb28181_Rand(void);
const char *Str_SkipBlanks(const char *text);

// One media session: the live video is entry 0, the audio broadcast entry 1.
struct VideoState_t {
    sockaddr_in first_peer;
    char CallID[128];
    sockaddr_in second_peer;
};
#define GB_MEDIA_SESSIONS 32
extern VideoState_t media_session_table[GB_MEDIA_SESSIONS];
VideoState_t *VideoState_Get_FromCallID(const char *call_id, int *index);

// The growable vector of fixed-size elements.
struct cvector_t {
    void *data;
    size_t len;
    size_t tot;
    size_t size;
};
typedef void *citerator;
cvector_t *cvector_new(size_t elem_size);
void cvector_free(cvector_t *v);
int cvector_push(cvector_t *v, const void *elem);
citerator cvector_first(cvector_t *v);
citerator cvector_past_end(cvector_t *v);
citerator cvector_step(cvector_t *v, citerator it);
int cvector_copy_out(cvector_t *v, citerator it, void *dest);
int cvector_rm(cvector_t *v, citerator it);

// A sent request awaiting its answer, 312 bytes.
struct PendingRequest_t {
    int sock;
    char CallID[128];
    char cDeviceIP[20];
    char Method[50];
    uint8_t IsRegister;
    void *Extra; // heap block owned by the entry, or null
    unsigned char data[312 - 216]; // method data of the sender
};
static_assert(sizeof(PendingRequest_t) == 312, "pending request record size");

// At most this many requests wait for their answers; the oldest one makes way for a new one.
#define GB_PENDING_MAX 64
extern cvector_t *pending_request_list;
extern pthread_mutex_t pending_request_lock;
// Creates the empty list once per process; 0, or -1 when it cannot.
int PendingReq_Init(void);
int PendingReq_Add(const PendingRequest_t *entry);
int PendingReq_Take(const char *call_id, PendingRequest_t *out);
// Number of waiting requests.
int PendingReq_Count(void);

ssize_t send_N(int sock, const void *data, size_t len);
