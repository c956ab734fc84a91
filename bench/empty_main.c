/* The start-up floor of kavro: a program that does nothing, linked the way kavro is
   (position-independent, the same link flags, the same shared libraries loaded), so that
   what it costs beyond /bin/true is the price of that layout, not of work kavro does.
   bench/startup builds it from kavro's own build and runs it beside kavro. */
int main(void) { return 0; }
