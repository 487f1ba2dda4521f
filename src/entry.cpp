// Passes the process's arguments to KestrelonMain and returns its exit code.
int KestrelonMain(int argc, char **argv);

int main(int argc, char **argv)
{
    return KestrelonMain(argc, argv);
}
