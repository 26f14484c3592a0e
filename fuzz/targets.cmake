# The fuzz targets and what each links. Included by fuzz/ (the libFuzzer programs) and by
# tests/fuzz/ (the replay programs), each with its own tm_fuzz_target.
tm_fuzz_target(msgapi LIBS msgapi)
tm_fuzz_target(sprintf LIBS terminal)
tm_fuzz_target(strings LIBS text)
tm_fuzz_target(text LIBS users messages text)
tm_fuzz_target(comm LIBS terminal)
tm_fuzz_target(zel LIBS zel PkgConfig::LUA)
tm_fuzz_target(msgmap LIBS messages)
tm_fuzz_target(files LIBS files)
tm_fuzz_target(screen LIBS messages terminal text)
tm_fuzz_target(mail LIBS tmmail)
