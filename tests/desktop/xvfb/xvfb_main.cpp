// The Xvfb tests need GTK on the display before any test runs.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run this test through with_display.sh\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
