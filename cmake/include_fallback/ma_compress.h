#pragma once
// Connector/C's mysql/client_plugin.h includes this header, which some of
// its packages (Debian's among them) do not install. Only the type's name is
// needed there; searched after every other folder, so a real one wins.
typedef struct st_ma_compression_ctx ma_compress_ctx;
