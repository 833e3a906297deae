# The vectorised interleave and gather and the staged plain read, through the
# exported chRead, against the plain definition of each read.
ostrel_add_test(read_kernel_tests ${CMAKE_CURRENT_LIST_DIR}/read_kernels_test.cpp)
