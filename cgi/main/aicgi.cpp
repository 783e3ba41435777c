// aicgi: the second CGI program, same framework with its own plugin table.
#include "plugins.h"

int main()
{
    return cgi_main(aicgi_functions, "aicgi");
}
