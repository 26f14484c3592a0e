-- formats.lua: what printf's conversions give.
printf("[%d] [%5d] [%-5d] [%05d] [%+d] [% d]\n", 42, 42, 42, 42, 42, 42)
printf("[%u] [%x] [%X] [%#x] [%o] [%#o] [%b]\n", -1, 255, 255, 255, 8, 8, 5)
printf("[%c] [%p] [%P] [%p]\n", 65, 255, 255, 0)
printf("[%s] [%8s] [%-8s] [%.3s]\n", "text", "text", "text", "textual")
printf("[%*d] [%-*d] [%.*s]\n", 6, 7, 6, 7, 2, "xyz")
printf("[%d] [%s] [%s]\n", 3.0, 2.5, 12)        -- 12 is a number: %s gives [ERR]
printf("[%d] [%s] [%%]\n", "12", "done")        -- a text under %d counts as 0
bye()
