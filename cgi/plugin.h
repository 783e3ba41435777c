// Plugin contract and dispatch of the CGI programs: a fixed, ordered table of plugins, the
// first whose preHandle takes the request builds and prints the response.
#pragma once
#include <cstdint>

#include "http.h"

typedef bool handler_t;

struct plugin_t {
    void *data;
    handler_t (*preHandle)(request *, response *);
    void (*postHandle)(request *, response *, void *data);
    void (*afterCompletion)(request *, response *, void *data);
    void *(*init)();
    void (*cleanup)(void *data);
};
typedef plugin_t plugin;

struct buffer_plugin_t {
    plugin_t **ptr;
    uint32_t used;
    uint32_t sized;
};

struct server_t {
    buffer_plugin_t plugins;
};
typedef server_t server;

struct plugin_functions {
    const char *name;
    void (*plugin_init)(plugin_t *);
};

int plugins_load(server *srv, const plugin_functions *functions);
int plugins_call_init(server *srv);
int plugins_doService(server *srv);
int plugins_free(server *srv);
// The whole run of a CGI program over its plugin table.
int cgi_main(const plugin_functions *functions, const char *ident);

// True when the request has this method and exactly this action text.
bool cgi_action_is(const request *req, METHOD method, const char *action);
// Hands the body to the response and prints it with the standard 200 framing.
void cgi_reply(response *resp, const char *body);

// The not-found plugin, last row of every table.
void notfound_plugin_init(plugin_t *p);
