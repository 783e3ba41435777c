// Who may run an action: the guest account only reads, and a request that changes something
// must come from the camera's own pages (its Origin, or Referer, names the camera's host).
#pragma once
#include <string>
#include <vector>

#include "http.h"

// What an action does, decided per action.
enum cgi_action_kind {
    CGI_READS = 0,       // only reads settings, files or the camera's state
    CGI_CHANGES = 1,     // changes a setting, a file or the camera's state
    CGI_OWN_ACCOUNT = 2, // changes the account it names (the guest may change its own)
};

// The actions of the access table, in its order (for tests that hold it against the plugins).
std::vector<std::string> cgi_action_names();

// True when the access table lists the request's action.
bool cgi_action_listed(const request *req);

// The kind of the request's action. Any file upload changes; an action the table does not
// know counts as changing, so a new action is refused to the guest until it is listed.
cgi_action_kind cgi_request_kind(const request *req);

// The methods by which a change is made.
enum cgi_action_methods {
    CGI_BY_POST = 0,   // POST only (the default for a change)
    CGI_BY_GET = 1,    // GET only: a command with its parameters in the query
    CGI_BY_EITHER = 2, // GET and POST: its parameters in the query or in the body
};

// The methods of the request's action (an action the table does not know: POST).
cgi_action_methods cgi_request_methods(const request *req);

// The methods (the text of an Allow header) by which the request's action is made, when the
// request came by another one; null when its method fits or the action only reads. A change
// by POST only is refused to a GET from a link or an image of any page and to a HEAD; such an
// action that the plugins take in its GET form (its parameters in the query) is taken by a
// POST of the same query.
const char *cgi_request_wrong_method(const request *req);

// True when the web server authenticated a user (REMOTE_USER) that is not the main account
// of /data/passwd.conf. A run without an authenticated user (outside the web server) is not
// restricted.
bool cgi_request_restricted();

// True when the request names in its Origin header (or, without one, its Referer) another
// host or port than the one it was sent to (Host), or the browser marks it as sent by another
// site (Sec-Fetch-Site). A request with none of them is not foreign.
bool cgi_request_foreign();

// True when the browser opened the request as a page (a link or script of another site's page
// that sends no referrer, a bookmark, the address bar: Upgrade-Insecure-Requests with an
// Accept that asks for HTML, or Sec-Fetch-Mode navigate, Sec-Fetch-Dest document or a frame)
// and neither its Referer nor its Origin names the camera's host (nor Sec-Fetch-Site
// same-origin). Controllers and the pages' own requests send no such header.
bool cgi_request_navigation();

// True when the request names in its Host header a name that is not one of the camera's
// (localhost, its host name and that name under .local, the device name of
// /data/devinfo.conf): a page of another name that resolves to the camera (DNS rebinding).
// Any address literal (IPv4, IPv6 in brackets, any port) is taken: no page has one as its own
// name, and a camera behind a port forward is reached by the router's address. A request
// without a Host header is not foreign.
bool cgi_request_host_foreign();

// Why the request must be refused before any plugin sees it, or null when it may go on:
// the guest asking for a change, a change asked from another site's page, opened as a page,
// or sent under a name that is not the camera's.
const char *cgi_request_refusal(request *req);

// True when a setting of this name holds a secret: a password or passphrase, a key or a token
// (the SRT passphrase, the SIP device password, a stream key).
bool cgi_secret_setting(const char *key);

// The reply text as the guest account may read it: every line that shows a secret setting
// (`key="value"` or `key:"value"`) shows it masked, and every URL in it ("scheme://...") shows
// no user, password, stream key or query. The main account gets the reply as it is.
std::string cgi_masked_reply(const std::string &reply);
