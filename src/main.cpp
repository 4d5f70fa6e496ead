#include "lib/guscio/applicazione.h"

int main() { return velarco::avvia_app(); }
