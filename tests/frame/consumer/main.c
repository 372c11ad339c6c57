/* A host that finds the installed module with find_package and pkg-config. */
#include <stdio.h>

#include "fmtplug/fmtplug.h"

int main(void)
{
    printf("%u formats\n", fmt_GetFormatsCount());
    return fmt_GetFormatsCount() == 4 ? 0 : 1;
}
