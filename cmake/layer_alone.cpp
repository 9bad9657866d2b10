// The program of a layer's link check: it links every object of the layer and only the layers
// it declares, so a call into a layer it does not link is an undefined reference.
int main() { return 0; }
