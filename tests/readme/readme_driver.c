/* Runs the README's example on a file: readme_example FILE KIND. */
#include <stdio.h>
#include <stdlib.h>

#include "fmtplug/fmtplug.h"

int DescribeFirstPage(const uint8_t *file, uint32_t size, uint32_t kind);

int main(int argc, char **argv)
{
    static uint8_t bytes[1 << 20];
    size_t size;
    FILE *in;
    if (argc != 3 || !(in = fopen(argv[1], "rb"))) return 2;
    size = fread(bytes, 1, sizeof bytes, in);
    fclose(in);
    return DescribeFirstPage(bytes, (uint32_t)size, (uint32_t)strtoul(argv[2], NULL, 10));
}
