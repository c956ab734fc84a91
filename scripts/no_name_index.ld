/* Release links: the name index that split debug information comes with (.debug_gnu_pubnames,
   .debug_gnu_pubtypes) is left out of the programs; gdb finds names without it. */
SECTIONS
{
  /DISCARD/ : { *(.debug_gnu_pubnames) *(.debug_gnu_pubtypes) }
}
INSERT AFTER .text;
