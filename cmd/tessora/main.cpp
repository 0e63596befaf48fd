// tessora.exe: the mode word on the command line chooses the role.
int main() {
  return 0;
}
