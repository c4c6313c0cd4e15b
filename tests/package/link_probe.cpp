// Links the search and update libraries and nothing else, so that the libraries' own link
// interface is all that its dynamic section can show.
int main() {
    return 0;
}
