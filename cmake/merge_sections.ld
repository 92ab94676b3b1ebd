/* Added to the linker's own script for updater.exe (-T with INSERT): the C runtime's tables of
   initialisers and terminators (.CRT$X*) and its thread-local data (.tls) go into .data, as
   Microsoft's linker merges .CRT, instead of a 512-byte file block of their own each for a
   few bytes. Each stays sorted by name, as the runtime finds a table by its first and last
   entries (.CRT$XIA to .CRT$XIZ, .tls$AAA to .tls$ZZZ). */
SECTIONS
{
  .data BLOCK(__section_alignment__) :
  {
    __data_start__ = . ;
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    __data_end__ = . ;
    KEEP (*(SORT(.CRT$*)))
    ___tls_start__ = . ;
    KEEP (*(.tls$AAA))
    KEEP (*(.tls))
    KEEP (*(.tls$))
    KEEP (*(SORT(.tls$*)))
    KEEP (*(.tls$ZZZ))
    ___tls_end__ = . ;
  }
}
INSERT BEFORE .rdata;
