// The png2anymap program; the driver does the work.
#include "converter/converter.h"

int main(int argc, char** argv)
{
    png2anymap_main(argc, argv);
}
