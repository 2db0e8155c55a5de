// libjpeg memory source and destination.
