// The fixture maker.
