// Requests served from memory: the entry layer's answer kinds, the fault builders' shapes and
// the UsernameToken check, as the HTTP reply carries them.
#include "krv_test_root.h"
#include "onvif_server.h"

#include <stdsoap2.h>

#include <gtest/gtest.h>

#include <string>

namespace {
const char kTds[] = "http://www.onvif.org/ver10/device/wsdl";

std::string request(const std::string &body, const std::string &header = "")
{
    std::string env = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">" +
                      (header.empty() ? std::string() : "<s:Header>" + header + "</s:Header>") + "<s:Body>" + body +
                      "</s:Body></s:Envelope>";
    return "POST /onvif/device_service HTTP/1.1\r\nHost: cam\r\nContent-Type: application/soap+xml\r\n"
           "Content-Length: " +
           std::to_string(env.size()) + "\r\n\r\n" + env;
}

std::string serve(const std::string &req)
{
    std::string reply;
    onvif_serve_buffer(req.data(), req.size(), &reply);
    return reply;
}

std::string status_line(const std::string &reply) { return reply.substr(0, reply.find("\r\n")); }

class ServeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        krv_write_file(root.path("/data/passwd.conf"), "username = \"admin\"\nuserpasswd = \"pw\"\n");
        g_onvif_authentication = 1;
    }
    KrvTestRoot root;
};

TEST_F(ServeTest, AnswerKindsTable)
{
    struct Case {
        std::string element, ns, status;
        std::vector<std::string> texts;
    } cases[] = {
        {"GetCertificates", kTds, "HTTP/1.1 200 OK", {"<tds:GetCertificatesResponse"}},
        {"GetSystemSupportInformation", kTds, "HTTP/1.1 500 Internal Server Error",
         {"SOAP-ENV:Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented </SOAP-ENV:Text>",
          "The requested action is optional and is not implemented by the device."}},
        {"GetMetadataSearchResults", "http://www.onvif.org/ver10/search/wsdl", "HTTP/1.1 500 Internal Server Error",
         {"ter:ActionNotSupported", "ter:InvalidOperation", "Optional Action Not Implemented.</SOAP-ENV:Text>"}},
        {"GetReplayUri", "http://www.onvif.org/ver10/replay/wsdl", "HTTP/1.1 400 Bad Request",
         {"SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoRecording", "The specified SearchToken is invalid."}},
        {"GetReceivers", "http://www.onvif.org/ver10/receiver/wsdl", "HTTP/1.1 500 Internal Server Error",
         {"ter:ActionNotSupported"}},
        {"GetCertificates", "http://www.onvif.org/ver10/media/wsdl", "HTTP/1.1 400 Bad Request",
         {"not implemented: method name or namespace not recognized"}},
        {"GetWsdlUrl", kTds, "HTTP/1.1 200 OK", {"<tds:WsdlUrl>http://www.onvif.org/</tds:WsdlUrl>"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.element + " " + c.ns);
        std::string reply = serve(request("<x:" + c.element + " xmlns:x=\"" + c.ns + "\"/>"));
        EXPECT_EQ(status_line(reply), c.status);
        for (const std::string &t : c.texts)
            EXPECT_NE(reply.find(t), std::string::npos) << t << "\n" << reply;
    }
}

TEST_F(ServeTest, IncompleteTokenIs400WithoutSecurityInTheReply)
{
    const std::string token = "<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
                              "oasis-200401-wss-wssecurity-secext-1.0.xsd\"><wsse:UsernameToken>"
                              "<wsse:Username>admin</wsse:Username><wsse:Password>pw</wsse:Password>"
                              "</wsse:UsernameToken></wsse:Security>";
    std::string reply = serve(request(std::string("<tds:SystemReboot xmlns:tds=\"") + kTds + "\"/>", token));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reply.find("Security>"), std::string::npos);
    g_onvif_authentication = 0;
    reply = serve(request(std::string("<tds:SystemReboot xmlns:tds=\"") + kTds + "\"/>", token));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
    EXPECT_NE(reply.find("Rebooting in 10 seconds."), std::string::npos);
    EXPECT_EQ(reply.find("Security>"), std::string::npos);
}

// Broken requests: a SOAP body that names no operation gets a sender fault; a POST that is not
// SOAP (no content type) ends without a reply, and so does a request without a request line.
TEST_F(ServeTest, GarbageIsAnsweredNotCrashed)
{
    struct Case {
        std::string req;
        int result;
        std::string status, text;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\n<a><b", SOAP_OK, "", ""},
        {request("<unclosed"), SOAP_NO_METHOD, "HTTP/1.1 400 Bad Request",
         "Method 'unclosed&lt;' not implemented: method name or namespace not recognized"},
        {request(""), SOAP_NO_METHOD, "HTTP/1.1 400 Bad Request",
         "Method '' not implemented: method name or namespace not recognized"},
        {"\r\n\r\n", SOAP_EOF, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.req);
        std::string reply;
        EXPECT_EQ(onvif_serve_buffer(c.req.data(), c.req.size(), &reply), c.result);
        EXPECT_EQ(status_line(reply), c.status);
        if (c.status.empty()) {
            EXPECT_EQ(reply, "");
        } else {
            EXPECT_NE(reply.find("<SOAP-ENV:Fault>"), std::string::npos) << reply;
            EXPECT_NE(reply.find(c.text), std::string::npos) << reply;
        }
    }
}
} // namespace
