<?xml version="1.0"?>
<status>
<led0>~led(0)~</led0><led1>~led(1)~</led1><led2>~led(2)~</led2><led3>~led(3)~</led3>
<led4>~led(4)~</led4><led5>~led(5)~</led5><led6>~led(6)~</led6><led7>~led(7)~</led7>
</status>
